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

// The names an entity's zone holds, as the log writes them; the rules
// compare against these rather than spelling the text again.
namespace zone_names {
inline constexpr std::string_view kPlay = "PLAY";
inline constexpr std::string_view kDeck = "DECK";
inline constexpr std::string_view kHand = "HAND";
inline constexpr std::string_view kGraveyard = "GRAVEYARD";
inline constexpr std::string_view kSecret = "SECRET";
inline constexpr std::string_view kSetAside = "SETASIDE";
inline constexpr std::string_view kRemovedFromGame = "REMOVEDFROMGAME";
inline constexpr std::string_view kUnknown = "UNKNOWN";
}  // namespace zone_names

// The names an entity's card type holds; the card data's kinds use the same
// words.
namespace card_type_names {
inline constexpr std::string_view kHero = "HERO";
inline constexpr std::string_view kMinion = "MINION";
inline constexpr std::string_view kSpell = "SPELL";
inline constexpr std::string_view kEnchantment = "ENCHANTMENT";
inline constexpr std::string_view kWeapon = "WEAPON";
inline constexpr std::string_view kItem = "ITEM";
inline constexpr std::string_view kToken = "TOKEN";
inline constexpr std::string_view kHeroPower = "HERO_POWER";
inline constexpr std::string_view kOther = "OTHER";
}  // namespace card_type_names

// The names stored in an entity's zone and card type and in the rarity cache.
std::string_view zone_name(int32_t value);       // zone_names::kUnknown outside 1..7
std::string_view card_type_name(int32_t value);  // card_type_names::kOther outside 3..10
std::string_view rarity_name(int32_t value);     // "COMMON" outside 2..5

}  // namespace tarnwick::tracker
