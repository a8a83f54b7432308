/*
 * Reads simdjson on-demand values into typed results, and words every refusal in one fixed style
 * that ends with " at line L column C". json_error_text computes that position from a byte pointer
 * into the original text, usually one past the offending token. Each reader asks the value's type
 * first, so a wrong type can still be described by invalid_type_of before anything is consumed.
 * Parser error codes become text through json_syntax_message and structure_message.
 * skip_json_value fully checks skipped containers with a per-thread DOM parser. document_error can
 * cut the position suffix off again.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarnwick::json {
namespace od = simdjson::ondemand;

namespace {

// These four bytes are the only whitespace JSON allows between tokens.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes of the current token without the whitespace that follows it.
std::string_view raw_token(od::value& value) { return value.raw_json_token(); }

// If the document cannot give its token, the result is an empty view.
std::string_view raw_token(od::document& doc) {
    std::string_view raw;
    if (doc.raw_json_token().get(raw)) return {};
    return raw;
}

// The raw token runs up to the next token, so "12  ," gives "12  ". Trimming leaves "12", whose
// end is the position the messages report.
template <typename V>
std::string_view token_text(V& value) {
    std::string_view raw = raw_token(value);
    while (!raw.empty() && is_json_space(raw.back())) raw.remove_suffix(1);
    return raw;
}

// Points one past the last byte of the token, which is where messages about a scalar value are
// placed.
template <typename V>
const char* token_end(V& value) {
    std::string_view t = token_text(value);
    return t.data() + t.size();
}

Error error_at(std::string_view message, std::string_view json, const char* where) {
    return make_error(json_error_text(message, json, where));
}

// Rust-style debug quoting of a text, the way the found value is shown.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                    out += "}";
                } else {
                    out += ch;
                }
        }
    }
    out += "\"";
    return out;
}

// The deepest point in a well-formed JSON fragment whose nesting, counted
// from `base`, passes the limit; nullptr when it stays within it.
template <typename T>
Result<T> fail(Error error) {
    return Result<T>(std::move(error));
}

// The innermost bracket still open at the end of the text, or 0.
char innermost_open_bracket(std::string_view json) {
    // Keeps a stack of the brackets still open. Bytes inside strings are ignored, and a close with
    // nothing open is dropped. For example, {"a":[1, leaves "{[" and returns '['.
    std::string open;
    bool in_string = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            open.push_back(c);
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
        }
    }
    return open.empty() ? 0 : open.back();
}

// The parser reports a broken structure with one code; its message says
// what went wrong where the text shows it: the text ends inside a list or an
// object, or a comma is followed by a closing bracket instead of a value.
std::string structure_message(simdjson::error_code code, std::string_view json, const char* location) {
    // Every other code gets its fixed wording; only the structure codes are refined from the text.
    if (code != simdjson::TAPE_ERROR && code != simdjson::INCOMPLETE_ARRAY_OR_OBJECT)
        return json_syntax_message(code);
    const char* begin = json.data();
    const char* limit = begin + json.size();
    // A location at or past the end means the text ran out, so the innermost open bracket decides
    // the wording. For example, [1,2 gives "EOF while parsing a list".
    if (location >= limit) {
        const char open = innermost_open_bracket(json);
        if (open == '[') return "EOF while parsing a list";
        if (open == '{') return "EOF while parsing an object";
        return json_syntax_message(code);
    }
    auto is_close = [](char c) { return c == ']' || c == '}'; };
    // Looks past whitespace on both sides of the failing byte. This catches [1, ] at its ']' as
    // well as a comma whose next token is a close.
    const char* before = location;
    while (before > begin && is_json_space(before[-1])) --before;
    const char* after = location + 1;
    while (after < limit && is_json_space(*after)) ++after;
    const bool comma_then_close = (is_close(*location) && before > begin && before[-1] == ',') ||
                                  (*location == ',' && after < limit && is_close(*after));
    return comma_then_close ? "expected value" : json_syntax_message(code);
}

}  // namespace

// Counts depth from base, ignoring brackets inside strings, and returns a pointer one past the
// bracket that lifts the depth above kJsonNestingLimit. With base 127 and "[[", the first '['
// reaches 128, which is allowed, and the second reaches 129, so the pointer lands after it.
// Closing brackets are not matched against openers, so the fragment is expected to be well-formed.
const char* first_too_deep(std::string_view fragment, int base) {
    int depth = base;
    bool in_string = false;
    for (size_t i = 0; i < fragment.size(); ++i) {
        char c = fragment[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonNestingLimit) return fragment.data() + i + 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return nullptr;
}

std::string json_error_text(std::string_view message, std::string_view json, const char* where) {
    size_t offset = 0;
    if (where != nullptr && where >= json.data()) {
        offset = std::min(static_cast<size_t>(where - json.data()), json.size());
    }
    std::string_view before = json.substr(0, offset);
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t last_break = before.rfind('\n');
    size_t column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
    std::string text(message);
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(column);
    return text;
}

// Codes without a case here fall back to simdjson's own message. The DEPTH_ERROR text is the same
// as kJsonTooDeep.
std::string json_syntax_message(simdjson::error_code code) {
    using simdjson::error_code;
    switch (code) {
        case error_code::EMPTY:
            return "EOF while parsing a value";
        case error_code::INCOMPLETE_ARRAY_OR_OBJECT:
            return "EOF while parsing a list or an object";
        case error_code::UNCLOSED_STRING:
            return "EOF while parsing a string";
        case error_code::TRAILING_CONTENT:
            return "trailing characters";
        case error_code::DEPTH_ERROR:
            return "recursion limit exceeded";
        case error_code::STRING_ERROR:
            return "invalid escape";
        case error_code::UTF8_ERROR:
            return "invalid unicode code point";
        case error_code::UNESCAPED_CHARS:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case error_code::NUMBER_ERROR:
            return "invalid number";
        case error_code::T_ATOM_ERROR:
        case error_code::F_ATOM_ERROR:
        case error_code::N_ATOM_ERROR:
            return "expected ident";
        case error_code::TAPE_ERROR:
            return "expected `,`, `:`, `]` or `}`";
        case error_code::CAPACITY:
            return "document too large";
        default:
            return simdjson::error_message(code);
    }
}

namespace {

template <typename V>
Error syntax_error_at(simdjson::error_code code, V& at, std::string_view json) {
    // Without a location from the parser, the error is placed at the end of the text. With one,
    // whitespace is skipped and the position is one past the next byte, clamped to the end.
    // structure_message gets the unadjusted location.
    const char* limit = json.data() + json.size();
    const char* where = limit;
    const char* location = nullptr;
    if (!at.current_location().get(location) && location != nullptr) {
        while (location < limit && is_json_space(*location)) ++location;
        where = std::min(location + 1, limit);
    }
    return error_at(structure_message(code, json, location != nullptr ? location : limit), json, where);
}

template <typename V>
Error invalid_type_of(V& value, std::string_view expected, std::string_view json) {
    auto json_syntax_error = [](simdjson::error_code c, V& at, std::string_view j) {
        return syntax_error_at(c, at, j);
    };
    od::json_type type;
    // A failure to learn the type is a syntax error, not a type error.
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    std::string found;
    const char* where = nullptr;
    switch (type) {
        case od::json_type::object:
        case od::json_type::array:
            found = type == od::json_type::object ? "map" : "sequence";
            where = raw_token(value).data() + 1;
            break;
        case od::json_type::null: {
            where = token_end(value);
            bool is_null = false;
            // The type comes from the first byte alone, so a text like nul passes as null until
            // is_null checks the whole literal; that gives "expected ident".
            if (value.is_null().get(is_null) || !is_null) return error_at("expected ident", json, where);
            found = "null";
            break;
        }
        case od::json_type::boolean: {
            where = token_end(value);
            bool b = false;
            if (value.get_bool().get(b)) return error_at("expected ident", json, where);
            found = b ? "boolean `true`" : "boolean `false`";
            break;
        }
        case od::json_type::number: {
            std::string_view token = token_text(value);
            where = token.data() + token.size();
            od::number number;
            if (auto ec = value.get_number().get(number))
                return error_at(json_syntax_message(ec), json, where);
            // The number is shown as written rather than reformatted, so 1.50 reads as floating
            // point `1.50`.
            found = number.is_double() ? "floating point `" : "integer `";
            found += token;
            found += "`";
            break;
        }
        case od::json_type::string: {
            where = token_end(value);
            std::string_view s;
            if (auto ec = value.get_string().get(s)) return error_at(json_syntax_message(ec), json, where);
            found = "string " + quoted(s);
            break;
        }
    }
    std::string message = "invalid type: " + found + ", expected ";
    message += expected;
    return error_at(message, json, where);
}

}  // namespace

// Public forms of the syntax and type messages; the document overloads serve a top-level value.
Error json_syntax_error(simdjson::error_code code, od::value& at, std::string_view json) {
    return syntax_error_at(code, at, json);
}

Error json_syntax_error(simdjson::error_code code, od::document& at, std::string_view json) {
    return syntax_error_at(code, at, json);
}

Error json_invalid_type(od::value& value, std::string_view expected, std::string_view json) {
    return invalid_type_of(value, expected, json);
}

Error json_invalid_type(od::document& value, std::string_view expected, std::string_view json) {
    return invalid_type_of(value, expected, json);
}

// The type is checked before reading, so a number gives "invalid type: integer `5`, expected a
// string". The end is taken from the token before get_string reads it, and that is where an escape
// error is reported.
Result<std::string> read_json_string(od::value value, std::string_view json) {
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    if (type != od::json_type::string) return json_invalid_type(value, "a string", json);
    const char* end = token_end(value);
    std::string_view s;
    if (auto ec = value.get_string().get(s)) return error_at(json_syntax_message(ec), json, end);
    return std::string(s);
}

// A value starting with t or f passes the type check. A broken literal such as tru then fails
// get_bool and gets "expected ident".
Result<bool> read_json_bool(od::value value, std::string_view json) {
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    if (type != od::json_type::boolean) return json_invalid_type(value, "a boolean", json);
    const char* end = token_end(value);
    bool b = false;
    if (value.get_bool().get(b)) return error_at("expected ident", json, end);
    return b;
}

namespace {

// Unsigned integers up to `max`: a negative or too large integer is an
// invalid value, a fraction or exponent a number of the wrong type.
Result<uint64_t> read_unsigned(od::value value, std::string_view json, uint64_t max,
                               std::string_view expected) {
    // Traced cases: "1.5" gives invalid type floating point. "-3" gives invalid value: integer
    // `-3`. "-0" gives 0. For u32, "4294967296" gives invalid value. "18446744073709551616" does
    // not fit get_uint64 and is reported as floating point.
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    if (type != od::json_type::number) return json_invalid_type(value, expected, json);
    std::string_view token = token_text(value);
    const char* end = token.data() + token.size();
    od::number_type number_type;
    if (auto ec = value.get_number_type().get(number_type)) {
        return error_at(json_syntax_message(ec), json, end);
    }
    if (number_type == od::number_type::floating_point_number) {
        double d = 0;
        // get_double runs first, so a number the parser cannot read gets a syntax message rather
        // than the type message.
        if (auto ec = value.get_double().get(d)) return error_at(json_syntax_message(ec), json, end);
        return error_at(
            "invalid type: floating point `" + std::string(token) + "`, expected " + std::string(expected),
            json, end);
    }
    // Only the leading minus decides this branch; -0 and -0.0 differ because the float case has
    // already returned.
    if (value.is_negative()) {
        int64_t i = 0;
        if (auto ec = value.get_int64().get(i)) return error_at(json_syntax_message(ec), json, end);
        if (i == 0) return uint64_t{0};  // "-0" is zero
        return error_at(
            "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(expected), json,
            end);
    }
    uint64_t u = 0;
    if (auto ec = value.get_uint64().get(u)) {
        // An integer beyond 64 bits is only representable as a float.
        if (ec == simdjson::NUMBER_OUT_OF_RANGE || ec == simdjson::INCORRECT_TYPE) {
            return error_at("invalid type: floating point `" + std::string(token) + "`, expected " +
                                std::string(expected),
                            json, end);
        }
        return error_at(json_syntax_message(ec), json, end);
    }
    // For u64 the limit is the type's maximum, so only the u32 reader reaches this with a real
    // bound. 4294967296 gives "invalid value: integer `4294967296`, expected u32".
    if (u > max) {
        return error_at(
            "invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(expected), json,
            end);
    }
    return u;
}

}  // namespace

// read_unsigned has already refused anything above the u32 maximum, so the cast keeps the value.
Result<uint32_t> read_json_u32(od::value value, std::string_view json) {
    auto read = read_unsigned(value, json, std::numeric_limits<uint32_t>::max(), "u32");
    if (!read.ok()) return std::move(read).take_error();
    return static_cast<uint32_t>(read.value());
}

Result<uint64_t> read_json_u64(od::value value, std::string_view json) {
    return read_unsigned(value, json, std::numeric_limits<uint64_t>::max(), "u64");
}

// Integers are taken as well and converted by get_double, so 3 reads as 3.0. expected names the
// wanted type in the type message.
Result<double> read_json_number(od::value value, std::string_view json, std::string_view expected) {
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    if (type != od::json_type::number) return json_invalid_type(value, expected, json);
    std::string_view token = token_text(value);
    double d = 0;
    if (auto ec = value.get_double().get(d))
        return error_at(json_syntax_message(ec), json, token.data() + token.size());
    return d;
}

// Messages quote the token as written. "2147483648" gives invalid value, "-2147483649" is read as
// int64 and falls below the minimum, "-2147483648" is accepted, and "1e3" gives invalid type
// floating point.
Result<int32_t> read_json_i32(od::value value, std::string_view json) {
    constexpr std::string_view kExpected = "i32";
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    if (type != od::json_type::number) return json_invalid_type(value, kExpected, json);
    std::string_view token = token_text(value);
    const char* end = token.data() + token.size();
    auto as_float = [&] {
        return error_at("invalid type: floating point `" + std::string(token) + "`, expected i32", json, end);
    };
    auto out_of_range = [&] {
        return error_at("invalid value: integer `" + std::string(token) + "`, expected i32", json, end);
    };
    od::number_type number_type;
    if (auto ec = value.get_number_type().get(number_type))
        return error_at(json_syntax_message(ec), json, end);
    if (number_type == od::number_type::floating_point_number) {
        double d = 0;
        if (auto ec = value.get_double().get(d)) return error_at(json_syntax_message(ec), json, end);
        return as_float();
    }
    // An integer beyond 64 bits is only representable as a float.
    auto failed = [&](simdjson::error_code ec) {
        const bool beyond_64_bits = ec == simdjson::NUMBER_OUT_OF_RANGE || ec == simdjson::INCORRECT_TYPE;
        return beyond_64_bits ? as_float() : error_at(json_syntax_message(ec), json, end);
    };
    int64_t number = 0;
    if (value.is_negative()) {
        if (auto ec = value.get_int64().get(number)) return failed(ec);
    } else {
        uint64_t magnitude = 0;
        if (auto ec = value.get_uint64().get(magnitude)) return failed(ec);
        // The magnitude is compared before the cast to int64, since values above the int64 maximum
        // would not keep their value after it.
        if (magnitude > uint64_t{std::numeric_limits<int32_t>::max()}) return out_of_range();
        number = static_cast<int64_t>(magnitude);
    }
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return out_of_range();
    return static_cast<int32_t>(number);
}

// Returns true only for the null literal. read_json_variant follows a false answer with
// skip_json_value on the same value.
Result<bool> read_json_null(od::value& value, std::string_view json) {
    bool null = false;
    if (auto ec = value.is_null().get(null)) return json_syntax_error(ec, value, json);
    return null;
}

namespace {

// Null reads as absent; anything else by the plain reader.
template <typename T, typename Reader>
Result<std::optional<T>> read_optional(od::value value, std::string_view json, Reader reader) {
    // A null value gives an empty optional. A broken literal like nul gives "expected ident", and
    // every other type goes to the plain reader, whose errors are passed on unchanged.
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    if (type == od::json_type::null) {
        const char* end = token_end(value);
        bool is_null = false;
        if (value.is_null().get(is_null) || !is_null) return error_at("expected ident", json, end);
        return std::optional<T>();
    }
    auto read = reader(value, json);
    if (!read.ok()) return std::move(read).take_error();
    return std::optional<T>(std::move(read).value());
}

}  // namespace

// Each optional reader accepts null or whatever its plain reader accepts.
Result<std::optional<std::string>> read_json_optional_string(od::value value, std::string_view json) {
    return read_optional<std::string>(value, json, read_json_string);
}

Result<std::optional<bool>> read_json_optional_bool(od::value value, std::string_view json) {
    return read_optional<bool>(value, json, read_json_bool);
}

Result<std::optional<uint32_t>> read_json_optional_u32(od::value value, std::string_view json) {
    return read_optional<uint32_t>(value, json, read_json_u32);
}

Result<std::optional<uint64_t>> read_json_optional_u64(od::value value, std::string_view json) {
    return read_optional<uint64_t>(value, json, read_json_u64);
}

Result<std::vector<std::string>> read_json_string_list(od::value value, std::string_view json) {
    return read_json_list<std::string>(value, json, read_json_string);
}

Result<std::vector<uint32_t>> read_json_u32_list(od::value value, std::string_view json) {
    return read_json_list<uint32_t>(value, json, read_json_u32);
}

// Reads directly and looks at the type only on failure. out is assigned only on success, so it
// keeps its old contents on any error.
Result<void> read_json_string_into(od::value& value, std::string_view json, std::string& out) {
    std::string_view s;
    auto ec = value.get_string().get(s);
    if (!ec) {
        out.assign(s.data(), s.size());
        return success();
    }
    // A wrong type leaves the value unread, so it can still be described.
    if (ec == simdjson::INCORRECT_TYPE) return json_invalid_type(value, "a string", json);
    return error_at(json_syntax_message(ec), json, token_end(value));
}

// The direct read covers the common case. On any failure the full reader runs to produce the
// message, and out is left untouched.
Result<void> read_json_bool_into(od::value& value, std::string_view json, bool& out) {
    if (!value.get_bool().get(out)) return success();
    auto read = read_json_bool(value, json);
    if (!read.ok()) return std::move(read).take_error();
    out = read.value();
    return success();
}

// The fast path takes 7 directly. Values such as 4294967296, -1 or 1.5 go to read_unsigned, which
// gives the same messages as read_json_u32.
Result<void> read_json_u32_into(od::value& value, std::string_view json, uint32_t& out) {
    uint64_t u = 0;
    if (!value.get_uint64().get(u) && u <= std::numeric_limits<uint32_t>::max()) {
        out = static_cast<uint32_t>(u);
        return success();
    }
    // Anything else (including a too large value, which was read) is judged
    // by the full reader from the token's text.
    auto read = read_unsigned(value, json, std::numeric_limits<uint32_t>::max(), "u32");
    if (!read.ok()) return std::move(read).take_error();
    out = static_cast<uint32_t>(read.value());
    return success();
}

// out is cleared only once the value is known to be an array. If an element fails, out holds the
// items before it plus an empty string for the failing one.
Result<void> read_json_string_list_into(od::value& value, std::string_view json,
                                        std::vector<std::string>& out) {
    od::array array;
    auto ec = value.get_array().get(array);
    if (ec == simdjson::INCORRECT_TYPE) return json_invalid_type(value, "a sequence", json);
    if (ec) return json_syntax_error(ec, value, json);
    out.clear();
    for (auto element : array) {
        od::value item;
        // A failure to get an element is reported against the array value.
        if (auto item_ec = std::move(element).get(item)) return json_syntax_error(item_ec, value, json);
        out.emplace_back();
        auto read = read_json_string_into(item, json, out.back());
        if (!read.ok()) return read;
    }
    return success();
}

// Scalars are still fully read, so a malformed string, number or literal is refused even for an
// ignored member. The end is taken before reading, as in the typed readers.
Result<void> skip_json_value(od::value value, std::string_view json) {
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    const char* end = token_end(value);
    switch (type) {
        case od::json_type::string: {
            std::string_view s;
            if (auto ec = value.get_string().get(s)) return error_at(json_syntax_message(ec), json, end);
            return success();
        }
        case od::json_type::number: {
            od::number n;
            if (auto ec = value.get_number().get(n)) return error_at(json_syntax_message(ec), json, end);
            return success();
        }
        case od::json_type::boolean: {
            bool b;
            if (value.get_bool().get(b)) return error_at("expected ident", json, end);
            return success();
        }
        case od::json_type::null: {
            bool is_null = false;
            if (value.is_null().get(is_null) || !is_null) return error_at("expected ident", json, end);
            return success();
        }
        case od::json_type::object:
        case od::json_type::array:
            break;
    }
    // The on-demand parser steps over a container it is not asked to read
    // without checking its grammar, so an unknown member's container is taken
    // as raw text and parsed once in full.
    const char* start = value.raw_json_token().data();
    // The value's depth is used as the base after subtracting one, so the container's own opening
    // bracket counts as level depth in first_too_deep.
    int depth = value.current_depth();
    std::string_view raw;
    simdjson::error_code ec;
    if (type == od::json_type::object) {
        od::object object;
        ec = value.get_object().get(object);
        if (!ec) ec = object.raw_json().get(raw);
    } else {
        od::array array;
        ec = value.get_array().get(array);
        if (!ec) ec = array.raw_json().get(raw);
    }
    if (ec) return json_syntax_error(ec, value, json);
    // One parser per thread, reused across calls so its buffers are allocated once per thread
    // rather than once per skipped value.
    thread_local simdjson::dom::parser validator;
    simdjson::dom::element ignored;
    if (auto parse_ec = validator.parse(raw.data(), raw.size()).get(ignored)) {
        // A grammar error inside the skipped container is placed one past its opening bracket, not
        // at the failing byte.
        return error_at(json_syntax_message(parse_ec), json, start + 1);
    }
    // The container itself sits one level below the member that holds it.
    if (const char* deep = first_too_deep(raw, depth - 1)) {
        return error_at("recursion limit exceeded", json, deep);
    }
    return success();
}

// Scans from the opening bracket, skipping string contents and escaped bytes, and returns one past
// the matching close. For {"a":"}"}, the quoted brace is ignored and the result is the end. An
// unclosed container gives limit. Bracket kinds are not matched against each other.
const char* json_container_end(const char* open, const char* limit) {
    int depth = 0;
    bool in_string = false;
    for (const char* p = open; p < limit; ++p) {
        char c = *p;
        if (in_string) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) return p + 1;
        }
    }
    return limit;
}

// key_text must point past the key's opening quote, since the scan stops at the first unescaped
// quote. For a\"b", the escape is stepped over and the stop is at the final quote.
Error json_duplicate_field(std::string_view name, const char* key_text, std::string_view json) {
    // The error is reported right after the key's closing quote.
    const char* p = key_text;
    const char* limit = json.data() + json.size();
    while (p < limit && *p != '"') p += (*p == '\\') ? 2 : 1;
    return error_at("duplicate field `" + std::string(name) + "`", json, std::min(p + 1, limit));
}

// A missing field is placed one past the object's closing brace, after every member has been seen.
Error json_missing_field(std::string_view name, const char* object_start, std::string_view json) {
    const char* end = json_container_end(object_start, json.data() + json.size());
    return error_at("missing field `" + std::string(name) + "`", json, end);
}

// A location that remains after the document's value means more text follows. For "1 x", the space
// is skipped and the error lands one past x, at column 3.
Result<void> expect_json_end(od::document& doc, std::string_view json) {
    // Past the last token the parser reports no current location.
    const char* location = nullptr;
    if (doc.current_location().get(location) || location == nullptr) return success();
    const char* limit = json.data() + json.size();
    while (location < limit && is_json_space(*location)) ++location;
    return error_at("trailing characters", json, std::min(location + 1, limit));
}

// Used when an array is read as a struct with a fixed number of elements. With count 2 and fields
// 3, it gives "invalid length 2, expected struct <name> with 3 elements" after the closing
// bracket.
Error json_invalid_length(size_t count, std::string_view struct_name, size_t fields, const char* open,
                          std::string_view json) {
    const char* end = json_container_end(open, json.data() + json.size());
    return error_at("invalid length " + std::to_string(count) + ", expected struct " +
                        std::string(struct_name) + " with " + std::to_string(fields) + " elements",
                    json, end);
}

// Placed after the array's closing bracket, like json_invalid_length.
Error json_too_many_elements(size_t count, const char* open, std::string_view json) {
    const char* end = json_container_end(open, json.data() + json.size());
    return error_at("invalid length " + std::to_string(count) + ", expected fewer elements in array", json,
                    end);
}

// Starts at from, the field expected next, and wraps around to the start, so keys in declared
// order are found on their first check. With count 3 and from 2, the order is 2, 0, 1. Returns
// count when no key matches.
unsigned find_json_field(const FieldSpec* fields, unsigned count, std::string_view key, unsigned from) {
    for (unsigned i = from; i < count; ++i) {
        if (fields[i].key == key) return i;
    }
    for (unsigned i = 0; i < from && i < count; ++i) {
        if (fields[i].key == key) return i;
    }
    return count;
}

// Accepts a variant as a string "A" or as an object {"A": null}, and returns its index in names.
// shape_errors picks the wording for a wrong shape; unknown names list expected_list.
Result<size_t> read_json_variant(od::value value, std::string_view json,
                                 std::span<const std::string_view> names, std::string_view enum_name,
                                 std::string_view expected_list, VariantShapeErrors shape_errors) {
    const bool string_or_map = shape_errors == VariantShapeErrors::StringOrMap;
    const std::string expected = "enum " + std::string(enum_name);
    od::json_type type;
    if (auto ec = value.type().get(type)) return json_syntax_error(ec, value, json);
    std::string given;
    const char* end = nullptr;
    if (type == od::json_type::string) {
        end = token_end(value);
        given = TRY(read_json_string(value, json));
    } else if (type == od::json_type::object) {
        // The object form names the variant by its one key, whose value is null.
        const char* open = value.raw_json_token().data();
        end = json_container_end(open, json.data() + json.size());
        od::object object;
        if (auto ec = value.get_object().get(object)) return json_syntax_error(ec, value, json);
        size_t members = 0;
        bool null_value = true;
        // Every member is visited even after the first, so the whole object is checked; only the
        // first key is kept as the name.
        for (auto item : object) {
            od::field field;
            if (auto ec = std::move(item).get(field)) return json_syntax_error(ec, value, json);
            std::string_view key;
            if (auto ec = field.unescaped_key().get(key)) return json_syntax_error(ec, value, json);
            if (members++ == 0) given = std::string(key);
            od::value member = field.value();
            // A non-null member value is still skipped in full, so its syntax and depth are
            // checked before the shape is judged.
            if (!TRY(read_json_null(member, json))) {
                null_value = false;
                TRY(skip_json_value(member, json));
            }
        }
        // With StringOrMap, {} and {"A":null,"B":null} give "invalid value: map, expected map with
        // a single key". Otherwise, or for {"A":1}, the message is "invalid type: map, expected
        // enum <name>".
        if (members != 1 && string_or_map)
            return error_at("invalid value: map, expected map with a single key", json, end);
        if (members != 1 || !null_value)
            return error_at("invalid type: map, expected " + expected, json, end);
    } else {
        return json_invalid_type(value, string_or_map ? "string or map" : expected, json);
    }
    // Names are compared byte for byte, and the first equal name wins.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == given) return i;
    }
    return error_at("unknown variant `" + given + "`, expected " + std::string(expected_list), json, end);
}

Error document_error(Error error, Positions positions) {
    if (positions == Positions::Shown) return error;
    // Every reader's text ends with its position (see json_error_text).
    const size_t at = error.message.rfind(" at line ");
    if (at != std::string::npos) error.message.resize(at);
    return error;
}

}  // namespace tarnwick::json
