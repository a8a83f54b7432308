// One side's context for the card-pool query: the card ids in its deck,
// hand and board, its dead, discarded and created minions, the same zones of
// the other side, the costs per zone, its class and a few counts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tracker/snapshot/card_lists.hpp"
#include "tracker/snapshot/records.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

// `deck_cards` is the finished player_deck.cards for the local player's
// context and absent for the opponent's. Before the local player is known
// the context is empty: lists and numbers absent, cost maps empty.
SummonPoolContext build_summon_context(const GameState& state, const CardView& cards, int32_t side,
                                       const std::string& hero_class,
                                       const std::vector<TrackedCard>* deck_cards);

}  // namespace tarnwick::tracker
