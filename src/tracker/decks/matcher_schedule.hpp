// When the log watcher starts the deck matcher: only during a match while
// the deck is unknown or contradicted by the cards seen, one matcher at a
// time, with pauses between starts and caps on their number.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/shared_flag.hpp"
#include "tracker/decks/deck_matcher.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

struct MatcherSchedule {
    uint32_t matcher_starts = 0;
    uint32_t conflict_retries = 0;
    size_t last_seen_count = 0;
    // So that the first start is not held back.
    std::chrono::steady_clock::time_point last_matcher_start =
        std::chrono::steady_clock::now() - std::chrono::seconds(10);
};

// A switch to another Power.log: a new file's match gets its own caps.
void reset_for_log_switch(MatcherSchedule& schedule);

// The watcher's step after a tick that changed the state. `start` receives
// the job when a matcher is due (the program starts it on its own thread).
void schedule_deck_matcher(MatcherSchedule& schedule, const std::shared_ptr<SharedGameState>& game,
                           const SharedFlag& deck_matcher_busy, std::chrono::steady_clock::time_point now,
                           const std::function<void(DeckMatchJob)>& start);

}  // namespace tarnwick::tracker
