/*
 * Decides, after each state change, whether to start a deck-matcher job. schedule_deck_matcher
 * copies what a job needs under a shared lock, then works on the MatcherSchedule counters without
 * it. Outside a match every counter resets and the busy flag clears. Inside a match, a start needs
 * an unknown or conflicting deck, a free busy flag, enough time since the last start, and an
 * unused cap.
 */
#include "tracker/decks/matcher_schedule.hpp"

#include <shared_mutex>

#include "base/console.hpp"
#include "tracker/snapshot/heroes.hpp"
#include "tracker/state/seen_cards.hpp"

namespace tarnwick::tracker {
namespace {

// Each match allows up to 30 ordinary starts and 6 conflict retries; starts are 1.5 s apart, or
// 0.8 s when more cards have been seen.
constexpr uint32_t kMaxTimedStarts = 30;
constexpr uint32_t kMaxConflictRetries = 6;
constexpr auto kStartSpacing = std::chrono::milliseconds(1500);
constexpr auto kStartSpacingWhenMoreSeen = std::chrono::milliseconds(800);

}  // namespace

void reset_for_log_switch(MatcherSchedule& schedule) {
    schedule.matcher_starts = 0;
    schedule.conflict_retries = 0;
}

void schedule_deck_matcher(MatcherSchedule& schedule, const std::shared_ptr<SharedGameState>& game,
                           const SharedFlag& deck_matcher_busy, std::chrono::steady_clock::time_point now,
                           const std::function<void(DeckMatchJob)>& start) {
    DeckMatchJob job;
    bool in_match = false;
    bool conflict = false;
    bool needed = false;
    {
        std::shared_lock lock(game->lock);
        const GameState& state = game->state;
        // A local player of 0 or 1 gives player 1 for the job, but `needed` still requires a
        // nonzero player.
        job.player = state.local_player > 1 ? state.local_player : 1;
        job.hero_card_id = hero_summary(state.entities, job.player).card_id;
        job.seen_cards = seen_deck_cards(state);
        conflict = deck_conflict(state);
        in_match = state.in_match;
        needed = in_match && state.local_player != 0 && (state.known_deck_cards.empty() || conflict);
        job.match_generation = state.match_generation;
        job.game_type = state.game_type;
        job.log_path = state.log_path;
        job.game_start_time = state.game_start_time;
    }
    if (!in_match) {
        schedule.last_seen_count = 0;
        schedule.matcher_starts = 0;
        schedule.conflict_retries = 0;
        deck_matcher_busy->store(false);
        return;
    }
    if (!needed || deck_matcher_busy->load()) return;

    const auto elapsed = now > schedule.last_matcher_start ? now - schedule.last_matcher_start
                                                           : std::chrono::steady_clock::duration{};
    const size_t seen_count = job.seen_cards.size();
    const bool grew = seen_count > schedule.last_seen_count;
    // Newly seen cards give a conflict a fresh set of six retries.
    if (grew) schedule.conflict_retries = 0;
    const bool more_seen_due = grew && elapsed >= kStartSpacingWhenMoreSeen;

    if (!conflict) {
        // For example, after 30 timed starts only newly seen cards, at least 0.8 s after the last
        // start, can start another.
        if (!((schedule.matcher_starts < kMaxTimedStarts && elapsed >= kStartSpacing) || more_seen_due))
            return;
        // exchange claims the flag atomically, so a matcher that set it in the meantime blocks
        // this start.
        if (deck_matcher_busy->exchange(true)) return;
        schedule.matcher_starts += 1;
    } else {
        if (!(schedule.conflict_retries < kMaxConflictRetries && (elapsed >= kStartSpacing || more_seen_due)))
            return;
        if (deck_matcher_busy->exchange(true)) return;
        schedule.conflict_retries += 1;
        console_out("[Tracker] Deck conflict detected! Attempting auto-correction (retry #" +
                    std::to_string(schedule.conflict_retries) + "/6)...");
    }
    job.tracker_state = game;
    job.deck_matcher_busy = deck_matcher_busy;
    start(std::move(job));
    schedule.last_seen_count = seen_count;
    schedule.last_matcher_start = now;
}

}  // namespace tarnwick::tracker
