// The one strict reader of JSON records, on top of simdjson's on-demand API.
// Every record the program reads from text goes through it: card records and
// the card-data documents, the nerf list, match records and the records of
// command arguments.
//
// The rules, the same for every record:
// - a record is an object (keys match exactly, no aliases) or, where its
//   reader accepts it, an array of its field values in declaration order;
// - a key that is no field is skipped with its value, which must still be
//   well-formed JSON within the nesting limit;
// - a field given twice fails with "duplicate field `{key}`";
// - the first required field missing, in declaration order, fails with
//   "missing field `{key}`"; an array that ends before a required field fails
//   with "invalid length {n}, expected struct {Name} with {N} elements", and so
//   does one with more values than fields;
// - null is read only by the optional value readers;
// - integers are checked against their type's range: out of range is an
//   invalid value, a fraction or exponent a number of the wrong type.
//
// Every failure comes back as a text in one fixed shape: the reader's message
// followed by " at line L column C", where the position is the point at
// which reading stopped (lines count from 1; the column is the number of
// bytes read on that line). Messages name what was found and what was
// expected, for example "invalid type: null, expected a string",
// "invalid value: integer `-1`, expected u32", "missing field `set`" or
// "duplicate field `n`". Readers whose texts never carried a position (match
// records, command arguments) ask the document reader to leave it off.
//
// `json` is always the exact byte buffer that was handed to the parser (for a
// padded copy: the copy), so pointers into it can be turned into positions.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::json {

// The deepest nesting of arrays and objects a document may have.
inline constexpr int kJsonNestingLimit = 128;

// "{message} at line L column C" for the point `where` inside `json`
// (clamped to the buffer).
std::string json_error_text(std::string_view message, std::string_view json, const char* where);

// The message of a parse failure reported by simdjson, in this reader's words.
std::string json_syntax_message(simdjson::error_code code);

// A syntax error at the parser's current position.
Error json_syntax_error(simdjson::error_code code, simdjson::ondemand::value& at, std::string_view json);
Error json_syntax_error(simdjson::error_code code, simdjson::ondemand::document& at, std::string_view json);

// What a wrongly typed value was, for "invalid type: {found}, expected {..}";
// consumes the value. Fails itself when the value is malformed.
Error json_invalid_type(simdjson::ondemand::value& value, std::string_view expected, std::string_view json);
Error json_invalid_type(simdjson::ondemand::document& value, std::string_view expected,
                        std::string_view json);

// The plain value readers. Null is accepted only by the optional forms.
Result<std::string> read_json_string(simdjson::ondemand::value value, std::string_view json);
Result<bool> read_json_bool(simdjson::ondemand::value value, std::string_view json);
Result<uint32_t> read_json_u32(simdjson::ondemand::value value, std::string_view json);
Result<uint64_t> read_json_u64(simdjson::ondemand::value value, std::string_view json);
Result<int32_t> read_json_i32(simdjson::ondemand::value value, std::string_view json);
// True for null, which it consumes; any other value is left unread.
Result<bool> read_json_null(simdjson::ondemand::value& value, std::string_view json);
Result<std::optional<std::string>> read_json_optional_string(simdjson::ondemand::value value,
                                                             std::string_view json);
Result<std::optional<bool>> read_json_optional_bool(simdjson::ondemand::value value, std::string_view json);
Result<std::optional<uint32_t>> read_json_optional_u32(simdjson::ondemand::value value,
                                                       std::string_view json);
Result<std::optional<uint64_t>> read_json_optional_u64(simdjson::ondemand::value value,
                                                       std::string_view json);
Result<std::vector<std::string>> read_json_string_list(simdjson::ondemand::value value,
                                                       std::string_view json);
Result<std::vector<uint32_t>> read_json_u32_list(simdjson::ondemand::value value, std::string_view json);
// Any number, integer or not, as a double; anything else is the wrong type
// and named by `expected` ("f32").
Result<double> read_json_number(simdjson::ondemand::value value, std::string_view json,
                                std::string_view expected);

// The same readers writing into a field in place; the record readers use
// them because they skip the result's extra move on the common path.
Result<void> read_json_string_into(simdjson::ondemand::value& value, std::string_view json, std::string& out);
Result<void> read_json_bool_into(simdjson::ondemand::value& value, std::string_view json, bool& out);
Result<void> read_json_u32_into(simdjson::ondemand::value& value, std::string_view json, uint32_t& out);
Result<void> read_json_string_list_into(simdjson::ondemand::value& value, std::string_view json,
                                        std::vector<std::string>& out);

// Where a fragment of JSON text first nests deeper than kJsonNestingLimit,
// with `base` levels of arrays and objects around it; null when it never does.
const char* first_too_deep(std::string_view fragment, int base);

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
Result<std::vector<T>> read_json_list(simdjson::ondemand::value value, std::string_view json,
                                      ReadElement element) {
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

// Every member of an object, in order, handed to `member(key, value)`, which
// answers Result<void>; anything but an object is the wrong type, named by
// `expected` ("a map"). The key is valid only during the call.
template <typename OnMember>
Result<void> read_json_members(simdjson::ondemand::value value, std::string_view json,
                               std::string_view expected, OnMember member) {
    namespace od = simdjson::ondemand;
    od::json_type type;
    if (auto err = value.type().get(type)) return json_syntax_error(err, value, json);
    if (type != od::json_type::object) return json_invalid_type(value, expected, json);
    od::object object;
    if (auto err = value.get_object().get(object)) return json_syntax_error(err, value, json);
    for (auto item : object) {
        od::field field;
        if (auto err = std::move(item).get(field)) return json_syntax_error(err, value, json);
        std::string_view key;
        if (auto err = field.unescaped_key().get(key)) return json_syntax_error(err, value, json);
        TRY(member(key, field.value()));
    }
    return success();
}

// ---------------------------------------------------------------------------
// Records

// One field of a record type, in declaration order.
struct FieldSpec {
    std::string_view key;
    bool required = false;
};

// Whether a record may also be given as an array of its field values, and
// what an array with more values than fields is told: the struct's length
// ("invalid length {n}, expected struct {Name} with {N} elements") for the
// stored records, or "invalid length {n}, expected fewer elements in array",
// the wording the records of command arguments have always answered with.
enum class ArrayForm { Refused, Accepted, AcceptedUpToFields };

// "invalid length {count}, expected struct {name} with {fields} elements" at
// the end of the array that starts at `open`.
Error json_invalid_length(size_t count, std::string_view struct_name, size_t fields, const char* open,
                          std::string_view json);
// "invalid length {count}, expected fewer elements in array" at the end of
// the array that starts at `open`.
Error json_too_many_elements(size_t count, const char* open, std::string_view json);

// Where `key` is among `fields`, searching from `from` first: records list
// their keys in declaration order, so the next field is nearly always the
// one after the last. `count` when the key is no field.
unsigned find_json_field(const FieldSpec* fields, unsigned count, std::string_view key, unsigned from);

// Reads one record named `struct_name` ("MatchRecord": messages say "struct
// MatchRecord"). `read_field(index, value, json, record)` reads the field with
// that index into the record; fields left out keep the record's defaults.
template <typename Record, size_t N, typename ReadField>
Result<void> read_record_into(simdjson::ondemand::value value, std::string_view json,
                              std::string_view struct_name, const FieldSpec (&fields)[N],
                              ReadField read_field, Record& record,
                              ArrayForm array_form = ArrayForm::Refused) {
    namespace od = simdjson::ondemand;
    static_assert(N <= 64, "the fields seen are kept in one 64-bit mask");
    od::json_type type;
    if (auto err = value.type().get(type)) return json_syntax_error(err, value, json);
    const char* start = value.raw_json_token().data();
    if (type == od::json_type::array && array_form != ArrayForm::Refused) {
        od::array array;
        if (auto err = value.get_array().get(array)) return json_syntax_error(err, value, json);
        if (array_form == ArrayForm::AcceptedUpToFields) {
            // The length is told before any value is read, as for an
            // argument whose array was parsed whole.
            size_t count = 0;
            if (auto err = array.count_elements().get(count)) return json_syntax_error(err, value, json);
            if (count > N) return json_too_many_elements(count, start, json);
        }
        size_t index = 0;
        for (auto item : array) {
            od::value element;
            if (auto err = item.get(element)) return json_syntax_error(err, value, json);
            // Values past the last field are still checked, and counted for the message.
            if (index >= N)
                TRY(skip_json_value(element, json));
            else
                TRY(read_field(static_cast<unsigned>(index), element, json, record));
            ++index;
        }
        if (index > N) return json_invalid_length(index, struct_name, N, start, json);
        for (size_t i = index; i < N; ++i) {
            if (fields[i].required) return json_invalid_length(index, struct_name, N, start, json);
        }
        return success();
    }
    if (type != od::json_type::object)
        return json_invalid_type(value, "struct " + std::string(struct_name), json);
    od::object object;
    if (auto err = value.get_object().get(object)) return json_syntax_error(err, value, json);
    uint64_t seen = 0;
    unsigned next = 0;
    for (auto item : object) {
        od::field field;
        if (auto err = std::move(item).get(field)) return json_syntax_error(err, value, json);
        const char* key_text = field.key().raw();
        std::string_view key;
        if (auto err = field.unescaped_key().get(key)) return json_syntax_error(err, value, json);
        const unsigned i = find_json_field(fields, N, key, next);
        if (i == N) {
            TRY(skip_json_value(field.value(), json));
            continue;
        }
        if (seen & (uint64_t{1} << i)) return json_duplicate_field(fields[i].key, key_text, json);
        seen |= uint64_t{1} << i;
        next = i + 1;
        TRY(read_field(i, field.value(), json, record));
    }
    for (unsigned i = 0; i < N; ++i) {
        if (fields[i].required && !(seen & (uint64_t{1} << i)))
            return json_missing_field(fields[i].key, start, json);
    }
    return success();
}

template <typename Record, size_t N, typename ReadField>
Result<Record> read_record(simdjson::ondemand::value value, std::string_view json,
                           std::string_view struct_name, const FieldSpec (&fields)[N], ReadField read_field,
                           ArrayForm array_form = ArrayForm::Refused) {
    Record record{};
    TRY(read_record_into(value, json, struct_name, fields, read_field, record, array_form));
    return record;
}

// How a wrongly shaped enum value is reported: as expecting "enum
// {enum_name}" whatever the shape, or by the shape itself, "string or map"
// for a value that is neither and "map with a single key" for an object
// without exactly one key.
enum class VariantShapeErrors { NamedEnum, StringOrMap };

// A name of an enum (`names` in declaration order, as the enum's values 0,
// 1, ...) given as a string or as an object whose one key is the name and
// whose value is null. Anything else is wrongly shaped (see
// VariantShapeErrors); an unknown name fails with "unknown variant `{name}`,
// expected {expected_list}".
Result<size_t> read_json_variant(simdjson::ondemand::value value, std::string_view json,
                                 std::span<const std::string_view> names, std::string_view enum_name,
                                 std::string_view expected_list,
                                 VariantShapeErrors shape_errors = VariantShapeErrors::NamedEnum);

// ---------------------------------------------------------------------------
// Documents

// Which roots a document reader hands to its `read`; any other root is
// reported as the wrong type.
enum class JsonRoots { Objects, ObjectsAndArrays, Any };

// Whether a failure's text ends with its line and column.
enum class Positions { Shown, Omitted };

// The failure of a document reader as its caller asked for it.
Error document_error(Error error, Positions positions);

// Reads one whole, already padded text with `read_root(value, json)`; only
// whitespace may follow the value. `expected` names what a root of the wrong
// kind should have been.
template <typename T, typename ReadRoot>
Result<T> read_padded_json_document(simdjson::padded_string_view padded, std::string_view expected,
                                    ReadRoot read_root, JsonRoots roots = JsonRoots::ObjectsAndArrays,
                                    Positions positions = Positions::Shown) {
    namespace od = simdjson::ondemand;
    std::string_view json(padded.data(), padded.size());
    auto read = [&]() -> Result<T> {
        od::parser parser;
        od::document doc;
        if (auto err = parser.iterate(padded).get(doc))
            return make_error(json_error_text(json_syntax_message(err), json, json.data()));
        od::json_type type;
        if (auto err = doc.type().get(type)) return json_syntax_error(err, doc, json);
        const bool accepted = roots == JsonRoots::Any || type == od::json_type::object ||
                              (roots == JsonRoots::ObjectsAndArrays && type == od::json_type::array);
        if (!accepted) return json_invalid_type(doc, expected, json);
        od::value root;
        if (auto err = doc.get_value().get(root)) return json_syntax_error(err, doc, json);
        T out = TRY(read_root(root, json));
        TRY(expect_json_end(doc, json));
        return out;
    };
    Result<T> out = read();
    if (!out.ok() && positions == Positions::Omitted)
        return document_error(std::move(out).take_error(), positions);
    return out;
}

// The same for a text that still needs its padded copy.
template <typename T, typename ReadRoot>
Result<T> read_json_document(std::string_view text, std::string_view expected, ReadRoot read_root,
                             Positions positions = Positions::Shown,
                             JsonRoots roots = JsonRoots::ObjectsAndArrays) {
    simdjson::padded_string padded(text);
    return read_padded_json_document<T>(
        simdjson::padded_string_view(padded.data(), padded.size(),
                                     padded.size() + simdjson::SIMDJSON_PADDING),
        expected, read_root, roots, positions);
}

// A command's argument as the page wrote it: the JSON text of one value.
struct ArgumentText {
    std::string_view text;
};

// Reads a command's argument by the same rules and with the same texts as a
// document, with `read_root(value, json)` whatever its kind; the failure
// carries no position, since the caller never saw a document.
template <typename T, typename ReadRoot>
Result<T> read_json_argument(ArgumentText argument, ReadRoot read_root) {
    namespace od = simdjson::ondemand;
    // Wrapped in an array, since a document that is a bare string or number
    // cannot be handed on as a value, and written once with the parser's
    // padding: a whole collection's list is megabytes, and a second, padded
    // copy of it was as large again.
    std::string text;
    text.reserve(argument.text.size() + 2 + simdjson::SIMDJSON_PADDING);
    text += '[';
    text += argument.text;
    text += ']';
    const size_t length = text.size();
    text.append(simdjson::SIMDJSON_PADDING, '\0');
    auto read_only_element = [&read_root](od::value root, std::string_view json) -> Result<T> {
        od::array array;
        if (auto err = root.get_array().get(array)) return json_syntax_error(err, root, json);
        std::optional<Result<T>> out;
        for (auto item : array) {
            od::value element;
            if (auto err = item.get(element)) return json_syntax_error(err, root, json);
            out.emplace(read_root(element, json));
            if (!out->ok()) return std::move(*out);
        }
        return std::move(out).value();
    };
    return read_padded_json_document<T>(simdjson::padded_string_view(text.data(), length, text.size()),
                                        "a value", read_only_element, JsonRoots::ObjectsAndArrays,
                                        Positions::Omitted);
}

// The same for an argument that arrives already parsed: the value is written
// back to text first.
template <typename T, typename ReadRoot>
Result<T> read_json_value(const nlohmann::ordered_json& value, ReadRoot read_root) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return read_json_argument<T>(ArgumentText{text}, read_root);
}

}  // namespace tarnwick::json
