// Strict reading of the card-data documents and the nerf list with the
// on-demand JSON parser: keys match exactly, unknown keys are skipped with
// their values, a key given twice fails, a missing required key fails, null
// is accepted only where a field is optional, and nothing but whitespace may
// follow the document. Errors carry the reader's message; the top-level
// reader appends " at line L column C" where reading stopped.
//
// Header-only so that the nerf-list records (which the card data embeds) can
// share it without a link dependency on the card-data store.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace tarnwick::strict_json {

namespace od = simdjson::ondemand;

// Where a document is being read; remembers the position of the first
// failure so that the top-level message can name its line and column.
struct Reader {
    const char* begin = nullptr;
    size_t size = 0;
    od::document* doc = nullptr;  // set once the document is open
    std::optional<size_t> failed_at;

    Error fail(std::string message) {
        if (!failed_at && doc != nullptr) {
            const char* where = nullptr;
            if (doc->current_location().get(where) == simdjson::SUCCESS && where >= begin &&
                where <= begin + size) {
                failed_at = static_cast<size_t>(where - begin);
            }
        }
        return make_error(std::move(message));
    }

    Error fail(simdjson::error_code code) { return fail(simdjson::error_message(code)); }

    // The message framed with the line and column where reading stopped
    // (only the message when no position is known).
    std::string framed(const std::string& message) const {
        if (!failed_at) return message;
        size_t line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i < *failed_at && i < size; ++i) {
            if (begin[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        size_t column = *failed_at - line_start + 1;
        return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
};

// What the value is, for "invalid type" messages.
inline std::string describe(od::value& value) {
    od::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return "an unreadable value";
    switch (type) {
        case od::json_type::array: return "sequence";
        case od::json_type::object: return "map";
        case od::json_type::number: {
            od::number_type kind;
            if (value.get_number_type().get(kind) == simdjson::SUCCESS &&
                kind == od::number_type::floating_point_number)
                return "floating point";
            return "integer";
        }
        case od::json_type::string: return "string";
        case od::json_type::boolean: return "boolean";
        case od::json_type::null: return "null";
    }
    return "a value";
}

inline Error invalid_type(Reader& reader, od::value& value, std::string_view expected) {
    std::string found = describe(value);
    return reader.fail("invalid type: " + found + ", expected " + std::string(expected));
}

inline Result<bool> is_null(Reader& reader, od::value& value) {
    bool null = false;
    if (auto err = value.is_null().get(null)) return reader.fail(err);
    return null;
}

inline Result<std::string> read_text(Reader& reader, od::value value) {
    std::string_view text;
    auto err = value.get_string().get(text);
    if (err == simdjson::INCORRECT_TYPE) return invalid_type(reader, value, "a string");
    if (err) return reader.fail(err);
    return std::string(text);
}

inline Result<std::optional<std::string>> read_optional_text(Reader& reader, od::value value) {
    if (TRY(is_null(reader, value))) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(read_text(reader, value)));
}

inline Result<bool> read_bool(Reader& reader, od::value value) {
    bool flag = false;
    auto err = value.get_bool().get(flag);
    if (err == simdjson::INCORRECT_TYPE) return invalid_type(reader, value, "a boolean");
    if (err) return reader.fail(err);
    return flag;
}

// An integer from 0 to max; `expected` names the type ("u32", "u64").
inline Result<uint64_t> read_unsigned(Reader& reader, od::value value, uint64_t max, std::string_view expected) {
    od::json_type type;
    if (auto err = value.type().get(type)) return reader.fail(err);
    if (type != od::json_type::number) return invalid_type(reader, value, expected);
    od::number_type kind;
    if (auto err = value.get_number_type().get(kind)) return reader.fail(err);
    if (kind == od::number_type::floating_point_number) return invalid_type(reader, value, expected);
    if (kind == od::number_type::signed_integer) {
        int64_t negative = 0;
        if (auto err = value.get_int64().get(negative)) return reader.fail(err);
        if (negative < 0 || static_cast<uint64_t>(negative) > max)
            return reader.fail("invalid value: integer `" + std::to_string(negative) + "`, expected " +
                               std::string(expected));
        return static_cast<uint64_t>(negative);
    }
    uint64_t number = 0;
    if (auto err = value.get_uint64().get(number)) {
        if (err == simdjson::NUMBER_OUT_OF_RANGE || err == simdjson::NUMBER_ERROR)
            return reader.fail("invalid value: integer out of range, expected " + std::string(expected));
        return reader.fail(err);
    }
    if (number > max)
        return reader.fail("invalid value: integer `" + std::to_string(number) + "`, expected " +
                           std::string(expected));
    return number;
}

inline Result<uint32_t> read_u32(Reader& reader, od::value value) {
    return static_cast<uint32_t>(TRY(read_unsigned(reader, value, UINT32_MAX, "u32")));
}

inline Result<uint64_t> read_u64(Reader& reader, od::value value) {
    return read_unsigned(reader, value, UINT64_MAX, "u64");
}

inline Result<std::optional<uint64_t>> read_optional_u64(Reader& reader, od::value value) {
    if (TRY(is_null(reader, value))) return std::optional<uint64_t>{};
    return std::optional<uint64_t>(TRY(read_u64(reader, value)));
}

inline Result<od::object> read_object(Reader& reader, od::value value, std::string_view expected) {
    od::object object;
    auto err = value.get_object().get(object);
    if (err == simdjson::INCORRECT_TYPE) return invalid_type(reader, value, expected);
    if (err) return reader.fail(err);
    return object;
}

inline Result<od::array> read_array(Reader& reader, od::value value, std::string_view expected) {
    od::array array;
    auto err = value.get_array().get(array);
    if (err == simdjson::INCORRECT_TYPE) return invalid_type(reader, value, expected);
    if (err) return reader.fail(err);
    return array;
}

// A list whose every element is read by `element` (a function of Reader&
// and od::value answering Result<T>).
template <typename T, typename ReadElement>
Result<std::vector<T>> read_list(Reader& reader, od::value value, ReadElement element) {
    od::array array = TRY(read_array(reader, value, "a sequence"));
    std::vector<T> out;
    for (auto item : array) {
        od::value element_value;
        if (auto err = item.get(element_value)) return reader.fail(err);
        out.push_back(TRY(element(reader, element_value)));
    }
    return out;
}

// The key of one member, unescaped.
inline Result<std::string_view> read_key(Reader& reader, od::field& field) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return reader.fail(err);
    return key;
}

inline constexpr int kMaxDepth = 128;

// Reads a value that no field wants, only to make sure it is well-formed
// JSON: the parser would otherwise step over it unchecked.
inline Result<void> skip_value(Reader& reader, od::value value, int depth = 1) {
    if (depth > kMaxDepth) return reader.fail("recursion limit exceeded");
    od::json_type type;
    if (auto err = value.type().get(type)) return reader.fail(err);
    switch (type) {
        case od::json_type::object: {
            od::object object;
            if (auto err = value.get_object().get(object)) return reader.fail(err);
            for (auto item : object) {
                od::field field;
                if (auto err = std::move(item).get(field)) return reader.fail(err);
                std::string_view key;
                if (auto err = field.unescaped_key().get(key)) return reader.fail(err);
                TRY(skip_value(reader, field.value(), depth + 1));
            }
            return success();
        }
        case od::json_type::array: {
            od::array array;
            if (auto err = value.get_array().get(array)) return reader.fail(err);
            for (auto item : array) {
                od::value element;
                if (auto err = item.get(element)) return reader.fail(err);
                TRY(skip_value(reader, element, depth + 1));
            }
            return success();
        }
        case od::json_type::number: {
            od::number number;
            if (auto err = value.get_number().get(number)) return reader.fail(err);
            return success();
        }
        case od::json_type::string: {
            std::string_view text;
            if (auto err = value.get_string().get(text)) return reader.fail(err);
            return success();
        }
        case od::json_type::boolean: {
            bool flag = false;
            if (auto err = value.get_bool().get(flag)) return reader.fail(err);
            return success();
        }
        case od::json_type::null: {
            bool null = false;
            if (auto err = value.is_null().get(null)) return reader.fail(err);
            if (!null) return reader.fail(simdjson::N_ATOM_ERROR);
            return success();
        }
    }
    return success();
}

// Tracks which fields of a record have been seen (at most 64 fields).
struct SeenFields {
    uint64_t bits = 0;

    // Fails with the duplicate-field text when the field was seen before.
    Result<void> mark(Reader& reader, unsigned index, std::string_view key) {
        uint64_t bit = uint64_t{1} << index;
        if (bits & bit) return reader.fail("duplicate field `" + std::string(key) + "`");
        bits |= bit;
        return success();
    }
    bool has(unsigned index) const { return (bits >> index) & 1; }
};

inline Error missing_field(Reader& reader, std::string_view key) {
    return reader.fail("missing field `" + std::string(key) + "`");
}

struct FieldSpec {
    std::string_view key;
    bool required = false;
};

enum class ArrayForm { Refused, Accepted };

// Reads one record given as an object (and, when accepted, as an array of its
// values in declaration order). `read_field(reader, index, value, record)`
// reads the field with that index into the record. Missing optional fields
// keep the record's defaults; the first missing required field in
// declaration order fails.
template <typename Record, size_t N, typename ReadField>
Result<Record> read_record(Reader& reader, od::value value, std::string_view struct_name,
                           const FieldSpec (&fields)[N], ReadField read_field,
                           ArrayForm array_form = ArrayForm::Refused) {
    static_assert(N <= 64);
    const std::string expected = "struct " + std::string(struct_name);
    od::json_type type;
    if (auto err = value.type().get(type)) return reader.fail(err);
    Record record{};
    if (type == od::json_type::array && array_form == ArrayForm::Accepted) {
        od::array array = TRY(read_array(reader, value, expected));
        size_t index = 0;
        for (auto item : array) {
            od::value element;
            if (auto err = item.get(element)) return reader.fail(err);
            if (index >= N)
                return reader.fail("invalid length " + std::to_string(index + 1) +
                                   ", expected fewer elements in array");
            TRY(read_field(reader, static_cast<unsigned>(index), element, record));
            ++index;
        }
        for (size_t i = index; i < N; ++i) {
            if (fields[i].required)
                return reader.fail("invalid length " + std::to_string(index) + ", expected " + expected +
                                   " with " + std::to_string(N) + " elements");
        }
        return record;
    }
    od::object object = TRY(read_object(reader, value, expected));
    SeenFields seen;
    for (auto item : object) {
        od::field field;
        if (auto err = std::move(item).get(field)) return reader.fail(err);
        std::string_view key = TRY(read_key(reader, field));
        unsigned i = 0;
        while (i < N && fields[i].key != key) ++i;
        if (i == N) {
            TRY(skip_value(reader, field.value()));
            continue;
        }
        TRY(seen.mark(reader, i, key));
        TRY(read_field(reader, i, field.value(), record));
    }
    for (unsigned i = 0; i < N; ++i) {
        if (fields[i].required && !seen.has(i)) return missing_field(reader, fields[i].key);
    }
    return record;
}

// Nothing but whitespace may follow the top-level value.
inline Result<void> expect_end(Reader& reader) {
    // Past the last token the parser reports no location; any location left
    // means another token follows the document.
    const char* where = nullptr;
    if (reader.doc->current_location().get(where) == simdjson::SUCCESS) return reader.fail("trailing characters");
    return success();
}

}  // namespace tarnwick::strict_json
