// Builds the tracker snapshot from the game state: heroes and boards, board
// damage, the local deck with the copies left, both hands, the opponent's
// played cards, the local player's other cards, the summon-pool contexts and
// the mulligan state. Only reads the state; the caller holds its read lock.
#pragma once

#include "tracker/snapshot/records.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

TrackerSnapshot build_snapshot(const GameState& state);

// What the live game state shows now; the caller holds its lock. While the
// watcher catches up on a newly opened log, that is no match at all.
TrackerSnapshot live_snapshot(const SharedGameState& game);

// live_snapshot under the live game state's read lock.
TrackerSnapshot current_snapshot(const SharedGameState& game);

}  // namespace tarnwick::tracker
