// After new card data is in force, the live game's cards get their current
// names, costs and rarities at once, without waiting for the next log line.
#pragma once

#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

// Re-reads the card data for every card the state knows (entities, the name
// cache and the known deck) and rewrites the entity names, the per-card
// caches and the offered mulligan cards' texts. The caller holds the write
// lock. With an empty card map nothing changes.
void refresh_card_names(GameState& state);

}  // namespace tarnwick::tracker
