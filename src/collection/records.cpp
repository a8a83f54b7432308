/*
 * Turns already parsed JSON into record fields and plain values, answering a Result error for each
 * mismatch instead of throwing. A RecordReader first checks the value's shape with check(), then
 * hands out fields by index: by position for the array form, by name for the object form. The
 * scalar readers then convert each field, and float_json goes the other way, for output.
 */
#include "collection/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarnwick::collection {

// An object passes whatever keys it has; an array must hold between least and all fields, so with
// four fields and least 2, lengths 2 to 4 pass and 1 or 5 fail.
Result<void> RecordReader::check() const {
    if (value_.is_object()) return success();
    if (value_.is_array()) {
        const size_t n = value_.size();
        if (n > shape_.fields.size()) return invalid_length(n, "fewer elements in array");
        if (n < shape_.least)
            return invalid_length(n, std::string(shape_.name) + " with " + std::to_string(shape_.fields.size()) +
                                         " elements");
        return success();
    }
    return invalid_type(value_, shape_.name);
}

// Index must be below fields.size(); a short array leaves its trailing fields absent, the same as
// an object lacking their keys.
const Json* RecordReader::field(size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto it = value_.find(shape_.fields[index]);
    return it == value_.end() ? nullptr : &*it;
}

Result<const Json*> RecordReader::required(size_t index) const {
    const Json* v = field(index);
    if (v == nullptr) return missing_field(shape_.fields[index]);
    return v;
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// Non-negative integers are held as unsigned; an integer that is not, such as -1, has the right
// type but a bad value, while floats and non-numbers have the wrong type.
Result<uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return invalid_value(value, "u64");
    return invalid_type(value, "u64");
}

Result<uint32_t> read_u32(const Json& value) {
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) return invalid_value(value, "u32");
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) return invalid_value(value, "u32");
    return invalid_type(value, "u32");
}

Result<double> read_number(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f32");
    return value.get<double>();
}

Result<std::vector<std::string>> read_string_list(const Json& value) {
    return read_list<std::string>(value, read_string);
}

Result<std::optional<std::string>> read_optional_string(const Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(read_string(*value)));
}

// Gives the name's position in names: with names {"Common", "Rare"}, both "Rare" and {"Rare":
// null} give 1, while {"Rare": 1} fails as no unit variant.
Result<size_t> read_variant(const Json& value, const std::vector<std::string_view>& names,
                            std::string_view enum_name, std::string_view expected_list) {
    std::string given;
    if (value.is_string()) {
        given = value.get<std::string>();
    } else if (value.is_object()) {
        if (value.size() != 1) return invalid_type(value, "map with a single key");
        if (!value.begin().value().is_null()) return invalid_type(value.begin().value(), "unit variant");
        given = value.begin().key();
    } else {
        return invalid_type(value, "string or map");
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (given == names[i]) return i;
    (void)enum_name;
    return unknown_variant(given, expected_list);
}

// to_chars with no format writes the shortest text that reads back as this float, and strtod reads
// that text as a double, so the output shows 0.1 rather than the float's full double expansion.
Json float_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

}  // namespace tarnwick::collection
