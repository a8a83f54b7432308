// Two read-only questions about the current game: which of the local
// player's deck cards have been seen so far, and whether those sightings
// contradict the deck the tracker believes the player uses. The caller holds
// at least the game state's read lock.
#pragma once

#include <string>
#include <vector>

#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

// One card id per seen entity (a card seen twice is listed twice), in no
// meaningful order. An unknown local player counts as player 1.
std::vector<std::string> seen_deck_cards(const GameState& state);

// True during a match with a known deck when a seen card id is missing from
// the deck or seen more often than the deck holds it.
bool deck_conflict(const GameState& state);

}  // namespace tarnwick::tracker
