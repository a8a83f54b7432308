// Strict readers for single JSON values on top of simdjson's on-demand API,
// shared by the card records and the card-data documents that carry them.
//
// Every failure comes back as a text in one fixed shape: the reader's message
// followed by " at line L column C", where the position is the point at
// which reading stopped (lines count from 1; the column is the number of
// bytes read on that line). Messages name what was found and what was
// expected, for example "invalid type: null, expected a string",
// "invalid value: integer `-1`, expected u32", "missing field `set`" or
// "duplicate field `n`".
//
// `json` is always the exact byte buffer that was handed to the parser (for a
// padded copy: the copy), so pointers into it can be turned into positions.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::card_db {

// The deepest nesting of arrays and objects a document may have.
inline constexpr int kJsonNestingLimit = 128;

// "{message} at line L column C" for the point `where` inside `json`
// (clamped to the buffer).
std::string json_error_text(std::string_view message, std::string_view json, const char* where);

// The message of a parse failure reported by simdjson, in this reader's words.
std::string json_syntax_message(simdjson::error_code code);

// A syntax error at the parser's current position.
Error json_syntax_error(simdjson::error_code code, simdjson::ondemand::value& at, std::string_view json);
Error json_syntax_error(simdjson::error_code code, simdjson::ondemand::document& at,
                        std::string_view json);

// What a wrongly typed value was, for "invalid type: {found}, expected {..}";
// consumes the value. Fails itself when the value is malformed.
Error json_invalid_type(simdjson::ondemand::value& value, std::string_view expected,
                        std::string_view json);
Error json_invalid_type(simdjson::ondemand::document& value, std::string_view expected,
                        std::string_view json);

// The plain value readers. Null is accepted only by the optional forms.
Result<std::string> read_json_string(simdjson::ondemand::value value, std::string_view json);
Result<bool> read_json_bool(simdjson::ondemand::value value, std::string_view json);
Result<uint32_t> read_json_u32(simdjson::ondemand::value value, std::string_view json);
Result<uint64_t> read_json_u64(simdjson::ondemand::value value, std::string_view json);
Result<std::optional<std::string>> read_json_optional_string(simdjson::ondemand::value value,
                                                             std::string_view json);
Result<std::optional<bool>> read_json_optional_bool(simdjson::ondemand::value value,
                                                    std::string_view json);
Result<std::optional<uint32_t>> read_json_optional_u32(simdjson::ondemand::value value,
                                                       std::string_view json);
Result<std::vector<std::string>> read_json_string_list(simdjson::ondemand::value value,
                                                       std::string_view json);
Result<std::vector<uint32_t>> read_json_u32_list(simdjson::ondemand::value value,
                                                 std::string_view json);

// The same readers writing into a field in place; the record readers use
// them because they skip the result's extra move on the common path.
Result<void> read_json_string_into(simdjson::ondemand::value& value, std::string_view json,
                                   std::string& out);
Result<void> read_json_bool_into(simdjson::ondemand::value& value, std::string_view json, bool& out);
Result<void> read_json_u32_into(simdjson::ondemand::value& value, std::string_view json, uint32_t& out);
Result<void> read_json_string_list_into(simdjson::ondemand::value& value, std::string_view json,
                                        std::vector<std::string>& out);

// Checks the value of a member that the reader does not know and steps over
// it: it must still be well-formed JSON within the nesting limit.
Result<void> skip_json_value(simdjson::ondemand::value value, std::string_view json);

// Where an object read with simdjson ends: one past its closing brace.
// `open` points at the opening brace of a well-formed object or array.
const char* json_container_end(const char* open, const char* limit);

// The two errors that only a struct reader can detect. `key_text` is the
// key's raw_json_string::raw() (just past its opening quote), taken before
// the key is unescaped: unescaping consumes the field's key.
Error json_duplicate_field(std::string_view name, const char* key_text, std::string_view json);
Error json_missing_field(std::string_view name, const char* object_start, std::string_view json);

// Fails with "trailing characters" unless the document has been read to its end.
Result<void> expect_json_end(simdjson::ondemand::document& doc, std::string_view json);

// A list whose every element is read by `element(value, json)`; anything
// but an array is the wrong type ("a sequence").
template <typename T, typename ReadElement>
Result<std::vector<T>> read_json_list(simdjson::ondemand::value value, std::string_view json, ReadElement element) {
    namespace od = simdjson::ondemand;
    od::json_type type;
    if (auto err = value.type().get(type)) return json_syntax_error(err, value, json);
    if (type != od::json_type::array) return json_invalid_type(value, "a sequence", json);
    od::array array;
    if (auto err = value.get_array().get(array)) return json_syntax_error(err, value, json);
    std::vector<T> out;
    for (auto item : array) {
        od::value element_value;
        if (auto err = item.get(element_value)) return json_syntax_error(err, value, json);
        out.push_back(TRY(element(element_value, json)));
    }
    return out;
}

// Which roots a document reader hands to its `read`; any other root is
// reported as the wrong type.
enum class JsonRoots { Objects, ObjectsAndArrays };

// Reads one whole, already padded text with `read_root(value, json)`; only
// whitespace may follow the value. `expected` names what a root of the wrong
// kind should have been.
template <typename T, typename ReadRoot>
Result<T> read_padded_json_document(simdjson::padded_string_view padded, std::string_view expected,
                                    ReadRoot read_root, JsonRoots roots = JsonRoots::ObjectsAndArrays) {
    namespace od = simdjson::ondemand;
    std::string_view json(padded.data(), padded.size());
    od::parser parser;
    od::document doc;
    if (auto err = parser.iterate(padded).get(doc))
        return make_error(json_error_text(json_syntax_message(err), json, json.data()));
    od::json_type type;
    if (auto err = doc.type().get(type)) return json_syntax_error(err, doc, json);
    const bool accepted =
        type == od::json_type::object || (roots == JsonRoots::ObjectsAndArrays && type == od::json_type::array);
    if (!accepted) return json_invalid_type(doc, expected, json);
    od::value root;
    if (auto err = doc.get_value().get(root)) return json_syntax_error(err, doc, json);
    T out = TRY(read_root(root, json));
    TRY(expect_json_end(doc, json));
    return out;
}

// The same for a text that still needs its padded copy.
template <typename T, typename ReadRoot>
Result<T> read_json_document(std::string_view text, std::string_view expected, ReadRoot read_root) {
    simdjson::padded_string padded(text);
    return read_padded_json_document<T>(
        simdjson::padded_string_view(padded.data(), padded.size(), padded.size() + simdjson::SIMDJSON_PADDING),
        expected, read_root);
}

}  // namespace tarnwick::card_db
