// Decoding a command's arguments. Parameters are decoded one by one in the
// command's parameter order and the first failure ends the command with the
// dispatcher's text for that key:
//   "invalid args `{key}` for command `{command}`: {reason}"
// whose reason is "command {command} missing required key {key}", the
// bytes-payload text, or the JSON reader's message for the value at fault.
//
// A value of type T is read by Decoder<T>. The basic kinds are here; a record
// of another module is read by a function the module declares beside its type
// and ADL finds:
//     Result<MyRecord> decode_arg(const nlohmann::ordered_json& value, std::type_identity<MyRecord>);
// A record whose module declares
//     Result<MyRecord> decode_arg(json::ArgumentText text, std::type_identity<MyRecord>);
// is read by the module's record reader from the text the page wrote
// (shell::RawArgument), whatever its length, so a short argument and a long
// one answer alike; other values are read from the tree, and an argument too
// long to come as a tree is parsed into one first.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "json/messages.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "shell/shell.hpp"

namespace tarnwick::commands {

using Json = nlohmann::ordered_json;

// The JSON reader's messages (describe_json, invalid_type, invalid_length,
// missing_field, unknown_variant) are the ones in lib/json_messages.hpp.

// ---------------------------------------------------------------------------
// Decoders

template <typename T>
struct Decoder {
    static Result<T> decode(const Json& value) { return decode_arg(value, std::type_identity<T>{}); }
};

template <>
struct Decoder<bool> {
    static Result<bool> decode(const Json& value);
};
template <>
struct Decoder<std::string> {
    static Result<std::string> decode(const Json& value);
};
template <>
struct Decoder<uint64_t> {
    static Result<uint64_t> decode(const Json& value);
};
template <>
struct Decoder<uint32_t> {
    static Result<uint32_t> decode(const Json& value);
};
template <>
struct Decoder<double> {
    static Result<double> decode(const Json& value);
};
// Any JSON value, taken as it is.
template <>
struct Decoder<Json> {
    static Result<Json> decode(const Json& value) { return value; }
};

// A list of records whose module reads the whole list at once (one pass of
// the record reader over the list, not one per element) says so with a
// decode_arg for the list itself.
template <typename T>
concept ReadsWholeList = requires(const Json& value) {
    { decode_arg(value, std::type_identity<std::vector<T>>{}) } -> std::same_as<Result<std::vector<T>>>;
};

template <typename T>
struct Decoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Json& value) {
        if constexpr (ReadsWholeList<T>) return decode_arg(value, std::type_identity<std::vector<T>>{});
        if (!value.is_array()) return invalid_type(value, "a sequence");
        std::vector<T> out;
        out.reserve(value.size());
        for (const Json& element : value) out.push_back(TRY(Decoder<T>::decode(element)));
        return out;
    }
};

// A type whose module reads it straight from an argument's text.
template <typename T>
concept ReadsArgumentText = requires(json::ArgumentText text) {
    { decode_arg(text, std::type_identity<T>{}) } -> std::same_as<Result<T>>;
};

// An argument that came as text: read by the module's reader, or parsed by
// the one parser for outside values and decoded as a tree.
template <typename T>
Result<T> decode_text(std::string_view text) {
    if constexpr (ReadsArgumentText<T>) {
        return decode_arg(json::ArgumentText{text}, std::type_identity<T>{});
    } else {
        Json value = TRY(parse_json_text(text));
        return Decoder<T>::decode(value);
    }
}

// ---------------------------------------------------------------------------
// Parameters of a command, in the order they are decoded

template <typename T>
struct Required {
    using Value = T;
    std::string_view key;
};

// A missing key and JSON null both mean absent.
template <typename T>
struct Optional {
    using Value = std::optional<T>;
    std::string_view key;
};

// Optional with a default for absent.
template <typename T>
struct OptionalOr {
    using Value = T;
    std::string_view key;
    T fallback;
};

// The application handle (never sent by the page).
struct AppParam {
    using Value = shell::AppHandle;
};

// Managed state, looked up under the parameter name "state" on every call.
template <typename T>
struct StateParam {
    using Value = std::shared_ptr<T>;
};

// The handles one subsystem needs of managed state: the State is looked up as
// for StateParam (with its error when absent) and handed on through
// `Project`, so the subsystem's handler never sees the whole state.
template <typename State, auto Project>
struct HandlesParam {
    using Value = std::invoke_result_t<decltype(Project), const State&>;
};

// A message channel the page passes for streamed results.
struct ChannelParam {
    using Value = shell::Channel;
    std::string_view key;
};

// ---------------------------------------------------------------------------
// The dispatcher's texts

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason);
Error missing_required_key(std::string_view command, std::string_view key);
Error bytes_payload(std::string_view command, std::string_view key);
Error state_not_managed(std::string_view command);

// The value of a key as it came: a tree (short arguments), the text the page
// wrote (every argument from a page), or both.
struct Argument {
    const Json* value = nullptr;
    const std::string* text = nullptr;
    bool absent() const { return value == nullptr && text == nullptr; }
};

// The value of a key: absent when the request has none; an error for a
// bytes payload.
Result<Argument> lookup_key(const shell::CommandRequest& request, std::string_view key);

template <typename T>
Result<T> decode_argument(const Argument& argument) {
    if constexpr (ReadsArgumentText<T>) {
        if (argument.text != nullptr) return decode_text<T>(*argument.text);
    }
    if (argument.value != nullptr) return Decoder<T>::decode(*argument.value);
    return decode_text<T>(*argument.text);
}

template <typename T>
Result<T> decode_param(const shell::CommandRequest& request, const Required<T>& param) {
    Argument argument = TRY(lookup_key(request, param.key));
    if (argument.absent())
        return invalid_args(param.key, request.name, missing_required_key(request.name, param.key).message);
    auto decoded = decode_argument<T>(argument);
    if (!decoded.ok()) return invalid_args(param.key, request.name, decoded.error());
    return std::move(decoded).value();
}

template <typename T>
Result<std::optional<T>> decode_param(const shell::CommandRequest& request, const Optional<T>& param) {
    Argument argument = TRY(lookup_key(request, param.key));
    if (argument.absent() || (argument.value != nullptr && argument.value->is_null()))
        return std::optional<T>();
    auto decoded = decode_argument<T>(argument);
    if (!decoded.ok()) return invalid_args(param.key, request.name, decoded.error());
    return std::optional<T>(std::move(decoded).value());
}

template <typename T>
Result<T> decode_param(const shell::CommandRequest& request, const OptionalOr<T>& param) {
    auto value = TRY(decode_param(request, Optional<T>{param.key}));
    return value ? std::move(*value) : param.fallback;
}

inline Result<shell::AppHandle> decode_param(const shell::CommandRequest& request, const AppParam&) {
    return request.app;
}

template <typename T>
Result<std::shared_ptr<T>> decode_param(const shell::CommandRequest& request, const StateParam<T>&) {
    auto value = request.app.core ? shell::state<T>(request.app) : nullptr;
    if (!value) return state_not_managed(request.name);
    return value;
}

template <typename State, auto Project>
Result<typename HandlesParam<State, Project>::Value> decode_param(const shell::CommandRequest& request,
                                                                  const HandlesParam<State, Project>&) {
    std::shared_ptr<State> state = TRY(decode_param(request, StateParam<State>{}));
    return Project(*state);
}

Result<shell::Channel> decode_param(const shell::CommandRequest& request, const ChannelParam& param);

namespace detail {
template <size_t I, typename Values, typename Params>
Result<void> decode_from(const shell::CommandRequest& request, Values& values, const Params& params) {
    if constexpr (I == std::tuple_size_v<Params>) {
        return success();
    } else {
        auto decoded = decode_param(request, std::get<I>(params));
        if (!decoded.ok()) return std::move(decoded).take_error();
        std::get<I>(values) = std::move(decoded).value();
        return decode_from<I + 1>(request, values, params);
    }
}
}  // namespace detail

// Decodes every parameter in order; the first failure wins and no later
// parameter is looked at.
template <typename... Params>
Result<std::tuple<typename Params::Value...>> decode_params(const shell::CommandRequest& request,
                                                            const Params&... params) {
    std::tuple<typename Params::Value...> values;
    TRY(detail::decode_from<0>(request, values, std::tie(params...)));
    return values;
}

}  // namespace tarnwick::commands
