/*
 * Turns a refused JSON value into one fixed-wording error message. describe_json names what was
 * found, and each maker wraps that text (or a count, field name or variant) in its sentence before
 * handing it to make_error.
 */
#include "json/messages.hpp"

#include <cstdint>

namespace tarnwick {

using Json = nlohmann::ordered_json;

std::string describe_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string:
            // dump writes the text quoted and escaped as JSON, so the string 7 shows as string
            // "7". The replace handler turns invalid UTF-8 into replacement characters rather than
            // throwing.
            return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<int64_t>()) + "`";
        // The library keeps non-negative integers as unsigned, so both kinds read the same. For
        // example, 18446744073709551615 shows as integer `18446744073709551615`.
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        // Reached by value types the cases above do not list, such as binary values.
        default:
            return "value";
    }
}

Error invalid_type(const Json& found, std::string_view expected) {
    return make_error("invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
    return make_error("invalid value: " + describe_json(found) + ", expected " + std::string(expected));
}

Error invalid_length(size_t count, std::string_view expected) {
    return make_error("invalid length " + std::to_string(count) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return make_error("missing field `" + std::string(name) + "`"); }

Error unknown_variant(std::string_view given, std::string_view expected_list) {
    return make_error("unknown variant `" + std::string(given) + "`, expected " + std::string(expected_list));
}

}  // namespace tarnwick
