// The messages the JSON readers of command arguments and stored records give
// for a value they cannot take, in one fixed wording, for example
// "invalid type: string \"7\", expected usize" or "missing field `id`".
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick {

// What was found, as the messages name it: `string "abc"`, `integer `-1``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string describe_json(const nlohmann::ordered_json& value);
// "invalid type: {found}, expected {expected}"
Error invalid_type(const nlohmann::ordered_json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
Error invalid_value(const nlohmann::ordered_json& found, std::string_view expected);
// "invalid length {n}, expected {expected}"
Error invalid_length(size_t count, std::string_view expected);
// "missing field `{name}`"
Error missing_field(std::string_view name);
// "unknown variant `{given}`, expected {list}"
Error unknown_variant(std::string_view given, std::string_view expected_list);

}  // namespace tarnwick
