// The one parser for JSON texts that come from outside as loose values: the
// headless command lines, the pages' messages and the small data files read
// as plain JSON. A value nested deeper than the limit is refused while it is
// read, before any of it is built, so no later copy, comparison or dump of
// an outside value can recurse deeper than the limit.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick {

// The deepest nesting of arrays and objects any JSON reader of the program
// accepts; the typed record readers keep to the same depth.
inline constexpr int kJsonNestingLimit = 128;

// The error text of a value nested deeper than kJsonNestingLimit.
inline constexpr const char* kJsonTooDeep = "recursion limit exceeded";

// Parses one whole JSON text (white space around it allowed). Errors: the
// parser's own message for malformed text or invalid UTF-8, or
// kJsonTooDeep.
Result<nlohmann::ordered_json> parse_json_text(std::string_view text);

}  // namespace tarnwick
