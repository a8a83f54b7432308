// The one shared application state: five flags and the live game state, each
// shared on its own so a command can hand a single handle to a thread.
#pragma once

#include <atomic>
#include <memory>

#include "base/shared_flag.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick {

struct AppState {
    SharedFlag assistant_running;
    SharedFlag cancel_requested;
    SharedFlag advance_requested;
    SharedFlag skip_requested;
    SharedFlag tracker_running;
    std::shared_ptr<tracker::SharedGameState> tracker_state;
};

// Five flags, all false, and a fresh game state.
inline std::shared_ptr<AppState> make_app_state() {
    auto flag = [] { return std::make_shared<std::atomic<bool>>(false); };
    auto game = std::make_shared<tracker::SharedGameState>();
    game->state = tracker::new_game_state();
    return std::make_shared<AppState>(AppState{flag(), flag(), flag(), flag(), flag(), std::move(game)});
}

// What the tracker's commands are handed of the application state.
inline tracker::TrackerHandles tracker_handles(const AppState& app_state) {
    return {app_state.tracker_running, app_state.tracker_state};
}

}  // namespace tarnwick
