/*
 * Creates a default game state and clears one for a new game. Every per-game field goes back to an
 * empty or starting value, while log_path is left alone and match_generation rises by one.
 * entity_mut returns an entity by id and adds it on first use.
 */
#include "tracker/state.hpp"

namespace tarnwick::tracker {

GameState new_game_state() { return GameState{}; }

void reset_for_new_game(GameState& state) {
    state.match_generation += 1;
    state.in_match = true;
    state.game_type.clear();
    state.format = "FT_UNKNOWN";
    // A new game starts at turn 1 with the mulligan active, unlike the defaults of new_game_state
    // (turn 0, mulligan inactive).
    state.is_player_turn = true;
    state.turn = 1;
    state.local_player = 0;
    state.local_player_name.clear();
    // clear() keeps the buckets and capacity for the next game.
    state.players.clear();
    state.entities.clear();
    state.dead_minions.clear();
    state.dead_minions_this_turn.clear();
    state.discarded_minions.clear();
    state.played_created_minions.clear();
    state.starting_deck_entities.clear();
    state.recording_starting_deck = true;
    state.known_deck_cards.clear();
    state.card_names.clear();
    state.card_names_en.clear();
    state.card_costs.clear();
    state.card_rarities.clear();
    state.pending_hands.clear();
    state.mulligan_kept.clear();
    state.starting_hand.clear();
    state.mulligan_choice_seen = false;
    state.mulligan_offer.clear();
    state.mulligan_active = true;
    state.mulligan_done = false;
    state.result.reset();
    state.match_finalized = false;
    state.pending_match.reset();
    state.player_rank.reset();
    state.opponent_rank.reset();
    state.known_deck_id.reset();
    state.known_deck_name.reset();
    state.last_log_time.clear();
    state.game_start_time.clear();
}

// try_emplace inserts only when the id is absent, so an existing entity comes back unchanged; a
// new one gets its id, all else default.
Entity& entity_mut(GameState& state, int32_t id) {
    auto [it, inserted] = state.entities.try_emplace(id);
    if (inserted) it->second.id = id;
    return it->second;
}

}  // namespace tarnwick::tracker
