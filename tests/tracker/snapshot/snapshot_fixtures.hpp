// Hand-made game states for the snapshot's tests: a match in progress with
// entities placed directly, so each case shows only what it is about.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "tracker/state/game_state.hpp"

namespace tarnwick::testing {

inline tracker::GameState match_state(int32_t local_player = 1) {
    tracker::GameState s = tracker::new_game_state();
    tracker::reset_for_new_game(s);
    s.local_player = local_player;
    s.format = "FT_STANDARD";
    return s;
}

inline tracker::Entity& put(tracker::GameState& s, int32_t id, int32_t controller, std::string card_id,
                            std::string zone, std::string card_type = "MINION",
                            std::initializer_list<std::pair<const char*, int32_t>> tags = {}) {
    tracker::Entity& e = tracker::entity_mut(s, id);
    e.controller = controller;
    e.card_id = std::move(card_id);
    e.zone = std::move(zone);
    e.card_type = std::move(card_type);
    for (const auto& [name, value] : tags) e.tags[name] = value;
    return e;
}

}  // namespace tarnwick::testing
