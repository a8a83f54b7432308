/*
 * Converts tag values read from log text into numbers, and turns zone, card-type and rarity
 * numbers back into names. parse_tag_value accepts a plain number or a symbolic name looked up in
 * one flat table shared by every tag. Each *_name function indexes its own fixed array after a
 * range check and falls back to a default name outside that range.
 */
#include "tracker/parser/tag_names.hpp"

#include <array>
#include <utility>

#include "tracker/parser/line_tokens.hpp"

namespace tarnwick::tracker {
namespace {

using NamedValue = std::pair<std::string_view, int32_t>;

// The same number stands for different things under different tags.
constexpr std::array<NamedValue, 47> kValueNames = {{
    {"PLAY", 1},
    {"DECK", 2},
    {"HAND", 3},
    {"GRAVEYARD", 4},
    {"SECRET", 5},
    {"SETASIDE", 6},
    {"REMOVEDFROMGAME", 7},
    {"HERO", 3},
    {"MINION", 4},
    {"SPELL", 5},
    {"ENCHANTMENT", 6},
    {"WEAPON", 7},
    {"ITEM", 8},
    {"TOKEN", 9},
    {"HERO_POWER", 10},
    {"FREE", 2},
    {"RARE", 3},
    {"EPIC", 4},
    {"LEGENDARY", 5},
    {"DEATHKNIGHT", 1},
    {"DRUID", 2},
    {"HUNTER", 3},
    {"MAGE", 4},
    {"PALADIN", 5},
    {"PRIEST", 6},
    {"ROGUE", 7},
    {"SHAMAN", 8},
    {"WARLOCK", 9},
    {"WARRIOR", 10},
    {"NEUTRAL", 12},
    {"DEMONHUNTER", 14},
    {"PLAYING", 1},
    {"WINNING", 2},
    {"LOSING", 3},
    {"WON", 4},
    {"LOST", 5},
    {"TIED", 6},
    {"DISCONNECTED", 7},
    {"CONCEDED", 8},
    {"COMPLETE", 3},
    {"FINAL_GAMEOVER", 15},
    {"INPUT", 1},
    {"DEALING", 2},
    {"WAITING", 3},
    {"DONE", 4},
    {"TRUE", 1},
    {"FALSE", 0},
}};

}  // namespace

// Only the first token of the text is read. A number wins over the table, so "3" and "HAND" both
// give 3.
int32_t parse_tag_value(std::string_view text) {
    std::string_view value = line_tokens::first_token(text);
    if (value.empty()) return 0;
    if (auto number = line_tokens::parse_int32(value)) return *number;
    // Names in the table are unique, so the scan order does not matter. For example, "HERO_POWER"
    // gives 10.
    for (const auto& [name, number] : kValueNames) {
        if (name == value) return number;
    }
    // An unknown name gives 0, the same as empty text and "FALSE", so callers cannot tell them
    // apart.
    return 0;
}

std::string_view zone_name(int32_t value) {
    static constexpr std::array<std::string_view, 8> kZones = {
        "UNKNOWN", "PLAY", "DECK", "HAND", "GRAVEYARD", "SECRET", "SETASIDE", "REMOVEDFROMGAME"};
    // Slot 0 only pads the array so the value indexes it directly: 3 gives "HAND", while 0, 8 or a
    // negative value gives "UNKNOWN".
    return value >= 1 && value <= 7 ? kZones[value] : "UNKNOWN";
}

std::string_view card_type_name(int32_t value) {
    static constexpr std::array<std::string_view, 8> kTypes = {"HERO",   "MINION", "SPELL", "ENCHANTMENT",
                                                               "WEAPON", "ITEM",   "TOKEN", "HERO_POWER"};
    // The array starts at value 3, so 4 maps to kTypes[1], "MINION", and 2 or 11 gives "OTHER".
    return value >= 3 && value <= 10 ? kTypes[value - 3] : "OTHER";
}

std::string_view rarity_name(int32_t value) {
    // Offset by 2: value 4 maps to kRarities[2], "EPIC".
    static constexpr std::array<std::string_view, 4> kRarities = {"FREE", "RARE", "EPIC", "LEGENDARY"};
    // Rarity 1 is COMMON in the game; everything outside FREE..LEGENDARY reads as COMMON.
    return value >= 2 && value <= 5 ? kRarities[value - 2] : "COMMON";
}

}  // namespace tarnwick::tracker
