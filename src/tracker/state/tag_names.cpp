#include "tracker/state/tag_names.hpp"

#include <array>
#include <utility>

#include "tracker/state/line_tokens.hpp"
#include "tracker/state/tag_values.hpp"

namespace tarnwick::tracker {
namespace {

using NamedValue = std::pair<std::string_view, int32_t>;

// The same number stands for different things under different tags.
constexpr std::array<NamedValue, 47> kValueNames = {{
    {"PLAY", zone::kPlay},
    {"DECK", zone::kDeck},
    {"HAND", zone::kHand},
    {"GRAVEYARD", zone::kGraveyard},
    {"SECRET", zone::kSecret},
    {"SETASIDE", zone::kSetAside},
    {"REMOVEDFROMGAME", zone::kRemovedFromGame},
    {"HERO", card_type::kHero},
    {"MINION", card_type::kMinion},
    {"SPELL", card_type::kSpell},
    {"ENCHANTMENT", card_type::kEnchantment},
    {"WEAPON", card_type::kWeapon},
    {"ITEM", card_type::kItem},
    {"TOKEN", card_type::kToken},
    {"HERO_POWER", card_type::kHeroPower},
    {"FREE", rarity::kFree},
    {"RARE", rarity::kRare},
    {"EPIC", rarity::kEpic},
    {"LEGENDARY", rarity::kLegendary},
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
    {"PLAYING", play_state::kPlaying},
    {"WINNING", play_state::kWinning},
    {"LOSING", play_state::kLosing},
    {"WON", play_state::kWon},
    {"LOST", play_state::kLost},
    {"TIED", play_state::kTied},
    {"DISCONNECTED", play_state::kDisconnected},
    {"CONCEDED", play_state::kConceded},
    {"COMPLETE", game_state_value::kComplete},
    {"FINAL_GAMEOVER", step::kFinalGameover},
    {"INPUT", mulligan_state::kInput},
    {"DEALING", mulligan_state::kDealing},
    {"WAITING", mulligan_state::kWaiting},
    {"DONE", mulligan_state::kDone},
    {"TRUE", kTagTrue},
    {"FALSE", 0},
}};

}  // namespace

int32_t parse_tag_value(std::string_view text) {
    std::string_view value = line_tokens::first_token(text);
    if (value.empty()) return 0;
    if (auto number = line_tokens::parse_int32(value)) return *number;
    for (const auto& [name, number] : kValueNames) {
        if (name == value) return number;
    }
    return 0;
}

std::string_view zone_name(int32_t value) {
    static constexpr std::array<std::string_view, 8> kZones = {
        "UNKNOWN", "PLAY", "DECK", "HAND", "GRAVEYARD", "SECRET", "SETASIDE", "REMOVEDFROMGAME"};
    return value >= zone::kPlay && value <= zone::kRemovedFromGame ? kZones[value] : "UNKNOWN";
}

std::string_view card_type_name(int32_t value) {
    static constexpr std::array<std::string_view, 8> kTypes = {"HERO",   "MINION", "SPELL", "ENCHANTMENT",
                                                               "WEAPON", "ITEM",   "TOKEN", "HERO_POWER"};
    return value >= card_type::kHero && value <= card_type::kHeroPower ? kTypes[value - card_type::kHero] : "OTHER";
}

std::string_view rarity_name(int32_t value) {
    static constexpr std::array<std::string_view, 4> kRarities = {"FREE", "RARE", "EPIC", "LEGENDARY"};
    // Rarity 1 is COMMON in the game; everything outside FREE..LEGENDARY reads as COMMON.
    return value >= rarity::kFree && value <= rarity::kLegendary ? kRarities[value - rarity::kFree] : "COMMON";
}

}  // namespace tarnwick::tracker
