// Reading whole records of the card-data documents and the nerf list on top
// of the card records' strict value readers: keys match exactly, unknown keys
// are skipped (their values must still be well-formed), a key given twice
// fails and the first missing required key in declaration order fails.
// Whole documents and lists are read with card_db::read_json_document and
// card_db::read_json_list. Errors carry the reader's message with the line
// and column where reading stopped.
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

#include "base/result.hpp"
#include "card_db/json_read.hpp"

namespace tarnwick::json_records {

namespace od = simdjson::ondemand;

struct FieldSpec {
    std::string_view key;
    bool required = false;
};

enum class ArrayForm { Refused, Accepted };

inline Result<bool> is_null(od::value& value, std::string_view json) {
    bool null = false;
    if (auto err = value.is_null().get(null)) return card_db::json_syntax_error(err, value, json);
    return null;
}

inline Result<std::optional<uint64_t>> read_optional_u64(od::value value, std::string_view json) {
    if (TRY(is_null(value, json))) return std::optional<uint64_t>{};
    return std::optional<uint64_t>(TRY(card_db::read_json_u64(value, json)));
}

// Reads one record given as an object (and, when accepted, as an array of its
// values in declaration order). `read_field(index, value, json, record)`
// reads the field with that index into the record; fields left out keep the
// record's defaults.
template <typename Record, size_t N, typename ReadField>
Result<Record> read_record(od::value value, std::string_view json, std::string_view struct_name,
                           const FieldSpec (&fields)[N], ReadField read_field,
                           ArrayForm array_form = ArrayForm::Refused) {
    static_assert(N <= 64);
    const std::string expected = "struct " + std::string(struct_name);
    od::json_type type;
    if (auto err = value.type().get(type)) return card_db::json_syntax_error(err, value, json);
    Record record{};
    if (type == od::json_type::array && array_form == ArrayForm::Accepted) {
        const char* start = value.raw_json_token().data();
        od::array array;
        if (auto err = value.get_array().get(array)) return card_db::json_syntax_error(err, value, json);
        size_t index = 0;
        for (auto item : array) {
            od::value element;
            if (auto err = item.get(element)) return card_db::json_syntax_error(err, value, json);
            if (index >= N) {
                const char* end = card_db::json_container_end(start, json.data() + json.size());
                return make_error(card_db::json_error_text(
                    "invalid length " + std::to_string(index + 1) + ", expected fewer elements in array", json, end));
            }
            TRY(read_field(static_cast<unsigned>(index), element, json, record));
            ++index;
        }
        for (size_t i = index; i < N; ++i) {
            if (!fields[i].required) continue;
            const char* end = card_db::json_container_end(start, json.data() + json.size());
            return make_error(card_db::json_error_text("invalid length " + std::to_string(index) + ", expected " +
                                                           expected + " with " + std::to_string(N) + " elements",
                                                       json, end));
        }
        return record;
    }
    if (type != od::json_type::object) return card_db::json_invalid_type(value, expected, json);
    const char* start = value.raw_json_token().data();
    od::object object;
    if (auto err = value.get_object().get(object)) return card_db::json_syntax_error(err, value, json);
    uint64_t seen = 0;
    for (auto item : object) {
        od::field field;
        if (auto err = std::move(item).get(field)) return card_db::json_syntax_error(err, value, json);
        const char* key_text = field.key().raw();
        std::string_view key;
        if (auto err = field.unescaped_key().get(key)) return card_db::json_syntax_error(err, value, json);
        unsigned i = 0;
        while (i < N && fields[i].key != key) ++i;
        if (i == N) {
            TRY(card_db::skip_json_value(field.value(), json));
            continue;
        }
        if (seen & (uint64_t{1} << i)) return card_db::json_duplicate_field(fields[i].key, key_text, json);
        seen |= uint64_t{1} << i;
        TRY(read_field(i, field.value(), json, record));
    }
    for (unsigned i = 0; i < N; ++i) {
        if (fields[i].required && !(seen & (uint64_t{1} << i)))
            return card_db::json_missing_field(fields[i].key, start, json);
    }
    return record;
}

}  // namespace tarnwick::json_records
