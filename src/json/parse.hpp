// The one parser for JSON texts that come from outside as loose values: the
// headless command lines, the pages' messages and the small data files read
// as plain JSON. A value nested deeper than the limit is refused while it is
// read, before any of it is built, so no later copy, comparison or dump of
// an outside value can recurse deeper than the limit.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick {

// The deepest nesting of arrays and objects any JSON reader of the program
// accepts; the typed record readers keep to the same depth.
inline constexpr int kJsonNestingLimit = 128;

// The error texts of well-formed JSON that holds a value the program does
// not take: nested deeper than kJsonNestingLimit, a number beyond the range
// of a double, or a string whose \u escape is half of a surrogate pair.
inline constexpr const char* kJsonTooDeep = "recursion limit exceeded";
inline constexpr const char* kJsonNumberOutOfRange = "number out of range";
inline constexpr const char* kJsonLoneSurrogate = "lone surrogate in string";

// Parses one whole JSON text (white space around it allowed). Errors: the
// three texts above, or the parser's own message for malformed text or
// invalid UTF-8.
Result<nlohmann::ordered_json> parse_json_text(std::string_view text);

// Why parse_json_text refuses the text, in the same words, or nothing when
// it takes it. Builds no value, so a long text costs no tree.
std::optional<Error> json_text_fault(std::string_view text);

// True for the texts that name a value the program does not take (the three
// above): the text around it is well-formed JSON.
bool is_json_value_fault(std::string_view message);

}  // namespace tarnwick
