/*
 * Converts tag values between log text and numbers. parse_tag_value accepts either a decimal
 * number or one of the names in kValueNames. zone_name, card_type_name and rarity_name map numbers
 * back to names, with a fallback name for anything out of range. The name table is searched
 * linearly.
 */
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
    {zone_names::kPlay, zone::kPlay},
    {zone_names::kDeck, zone::kDeck},
    {zone_names::kHand, zone::kHand},
    {zone_names::kGraveyard, zone::kGraveyard},
    {zone_names::kSecret, zone::kSecret},
    {zone_names::kSetAside, zone::kSetAside},
    {zone_names::kRemovedFromGame, zone::kRemovedFromGame},
    {card_type_names::kHero, card_type::kHero},
    {card_type_names::kMinion, card_type::kMinion},
    {card_type_names::kSpell, card_type::kSpell},
    {card_type_names::kEnchantment, card_type::kEnchantment},
    {card_type_names::kWeapon, card_type::kWeapon},
    {card_type_names::kItem, card_type::kItem},
    {card_type_names::kToken, card_type::kToken},
    {card_type_names::kHeroPower, card_type::kHeroPower},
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
    // Only the first token is read, so text after it on the line is ignored.
    std::string_view value = line_tokens::first_token(text);
    // An empty value, an unknown name and "FALSE" all yield 0, so callers cannot tell them apart.
    if (value.empty()) return 0;
    // Numeric text is tried before names. A number outside the 32-bit range fails here, matches no
    // name and ends as 0.
    if (auto number = line_tokens::parse_int32(value)) return *number;
    // The first entry whose name equals the token wins.
    for (const auto& [name, number] : kValueNames) {
        if (name == value) return number;
    }
    return 0;
}

std::string_view zone_name(int32_t value) {
    using namespace zone_names;
    static constexpr std::array<std::string_view, 8> kZones = {
        kUnknown, kPlay, kDeck, kHand, kGraveyard, kSecret, kSetAside, kRemovedFromGame};
    // The value itself indexes kZones with kUnknown at index 0, so the array order must follow the
    // zone numbers; anything outside kPlay..kRemovedFromGame reads as kUnknown.
    return value >= zone::kPlay && value <= zone::kRemovedFromGame ? kZones[value] : kUnknown;
}

std::string_view card_type_name(int32_t value) {
    using namespace card_type_names;
    static constexpr std::array<std::string_view, 8> kTypes = {kHero,   kMinion, kSpell, kEnchantment,
                                                               kWeapon, kItem,   kToken, kHeroPower};
    // Indexing is offset by card_type::kHero, so kTypes must list the names in card-type number
    // order from kHero to kHeroPower.
    return value >= card_type::kHero && value <= card_type::kHeroPower ? kTypes[value - card_type::kHero]
                                                                       : kOther;
}

std::string_view rarity_name(int32_t value) {
    // Indexing is offset by rarity::kFree, so the array must follow the rarity numbers from kFree
    // to kLegendary.
    static constexpr std::array<std::string_view, 4> kRarities = {"FREE", "RARE", "EPIC", "LEGENDARY"};
    // Rarity 1 is COMMON in the game; everything outside FREE..LEGENDARY reads as COMMON.
    return value >= rarity::kFree && value <= rarity::kLegendary ? kRarities[value - rarity::kFree]
                                                                 : "COMMON";
}

}  // namespace tarnwick::tracker
