/*
 * Decodes the basic JSON kinds and builds the dispatcher's error texts, and also looks up keys and
 * decodes channels. Each decoder checks the JSON kind first and reports a wrong kind through
 * invalid_type. The integer decoders also reject negative or too-large values, and their message
 * shows the integer. lookup_key finds both the raw text and the parsed tree of a key; the
 * decode_param templates in the header use it for every parameter.
 */
#include "lib/commands/args.hpp"

#include <cmath>
#include <limits>

namespace tarnwick::commands {
Result<bool> Decoder<bool>::decode(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> Decoder<std::string>::decode(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<uint64_t> Decoder<uint64_t>::decode(const Json& value) {
    // Unsigned is checked first because nlohmann's is_number_integer is also true for unsigned
    // values; a signed -3 gives "invalid value: integer `-3`, expected u64", and a float such as
    // 1.5 is an invalid type.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        int64_t signed_value = value.get<int64_t>();
        if (signed_value < 0)
            return make_error("invalid value: integer `" + std::to_string(signed_value) + "`, expected u64");
        return static_cast<uint64_t>(signed_value);
    }
    return invalid_type(value, "u64");
}

Result<uint32_t> Decoder<uint32_t>::decode(const Json& value) {
    if (value.is_number_integer() || value.is_number_unsigned()) {
        // A value counts as negative only when it is stored signed and is below zero, where
        // get<uint64_t> would wrap; so the signed read is shown for -1, while 4294967296 exceeds
        // 4294967295 and is shown through the unsigned read.
        bool negative = value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0;
        if (negative || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
            std::string shown =
                negative ? std::to_string(value.get<int64_t>()) : std::to_string(value.get<uint64_t>());
            return make_error("invalid value: integer `" + shown + "`, expected u32");
        }
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    return invalid_type(value, "u32");
}

Result<double> Decoder<double>::decode(const Json& value) {
    // is_number also accepts integers, so 3 decodes as 3.0.
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                      "`: " + std::string(reason));
}

Error missing_required_key(std::string_view command, std::string_view key) {
    return make_error("command " + std::string(command) + " missing required key " + std::string(key));
}

Error bytes_payload(std::string_view command, std::string_view key) {
    return invalid_args(key, command,
                        "command " + std::string(command) + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
}

Error state_not_managed(std::string_view command) {
    return make_error("state not managed for field `state` on command `" + std::string(command) +
                      "`. You must call `.manage()` before using this command");
}

Result<Argument> lookup_key(const shell::CommandRequest& request, std::string_view key) {
    // A bytes payload fails every key before any lookup is tried.
    if (request.bytes_payload) return bytes_payload(request.name, key);
    Argument argument;
    // Of a key given twice the last one counts, as in the tree.
    for (auto raw = request.raw_args.rbegin(); raw != request.raw_args.rend(); ++raw) {
        if (raw->key != key) continue;
        argument.text = &raw->text;
        break;
    }
    // A tree value is looked for only when args is an object; the result may hold the text alone,
    // the tree alone, both, or neither.
    if (request.args.is_object()) {
        auto it = request.args.find(key);
        if (it != request.args.end()) argument.value = &*it;
    }
    return argument;
}

Result<shell::Channel> decode_param(const shell::CommandRequest& request, const ChannelParam& param) {
    Argument argument = TRY(lookup_key(request, param.key));
    if (argument.absent())
        return invalid_args(param.key, request.name, missing_required_key(request.name, param.key).message);
    // A channel is a short object; one that came as long text is no channel.
    if (argument.value == nullptr)
        return invalid_args(param.key, request.name, "invalid type: map, expected a channel");
    auto channel = shell::decode_channel(request.app, request.window_label, *argument.value);
    // decode_channel gives nothing for a value that is not a channel; the message then describes
    // that value through invalid_type.
    if (!channel)
        return invalid_args(param.key, request.name, invalid_type(*argument.value, "a channel").message);
    return *channel;
}

}  // namespace tarnwick::commands
