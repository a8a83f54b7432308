// Heroes and boards: one side's hero and weapon, its class name and its
// minions in play, read from the game state's entities. All readers only
// read; the caller holds the game state's read lock.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tracker/snapshot/records.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

inline constexpr const char* kUnknownClass = "UNKNOWN";

// The side's hero and weapon in play; empty fields for a side without a hero.
HeroSummary hero_summary(const std::unordered_map<int32_t, Entity>& entities, int32_t side);

// The side's class name: from the hero's card id, the hero's CLASS tag, the
// player entity's CLASS tag, then any hero or hero power of the side;
// "UNKNOWN" when none gives one.
std::string hero_class_and_power(const GameState& state, int32_t side, const HeroSummary& hero);

// Class name of a hero or hero-power card id ("HERO_08" is MAGE), or "UNKNOWN".
std::string class_of_hero_card(std::string_view card_id);

// Upper-case class name of a deck's hero or a card's class text, as the deck
// matcher reads them: the first class whose hero id ("HERO_08") or second id
// ("CS2_022") appears anywhere in it, or whose name it is in any case; ""
// when none does.
std::string class_of_hero_id(std::string_view text);

// Class name of the game's CLASS tag value, or "UNKNOWN".
std::string class_of_tag_value(int64_t value);

// The side's minions in play, by board position (stable for ties).
std::vector<BoardMinion> board_minions(const GameState& state, int32_t side);

}  // namespace tarnwick::tracker
