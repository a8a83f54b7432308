// Power.log writes a tag's value as a number or, for the game's enumerations,
// as a name (HAND under ZONE, WON under PLAYSTATE). One flat table turns the
// names into numbers; the reader of each tag knows which meaning applies.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::tracker {

// The value text of a "value=" key, already trimmed. A decimal 32-bit integer
// gives its value, a listed name its number, anything else 0. Old clients
// append words after the value ("value=3 DEF CHANGE"), so only the first
// token counts.
int32_t parse_tag_value(std::string_view text);

// The names stored in an entity's zone and card type and in the rarity cache.
std::string_view zone_name(int32_t value);       // "UNKNOWN" outside 1..7
std::string_view card_type_name(int32_t value);  // "OTHER" outside 3..10
std::string_view rarity_name(int32_t value);     // "COMMON" outside 2..5

}  // namespace tarnwick::tracker
