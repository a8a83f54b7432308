// The log watcher: one detached thread that follows the game's newest
// Power.log every 150 ms, hands each new line to the parser under the game
// state's write lock, ends the match when the game process has gone, and
// after every tick that changed the state saves the finished match and sends
// the front end a fresh snapshot ("hs-tracker-update").
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"
#include "tracker/decks/deck_matcher.hpp"
#include "tracker/matches/match_record.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

// Hands one complete log line (with its line end) to the parser; true when
// the line changed the state in a way the front end must see.
using LineHandler = std::function<bool(std::string_view line, GameState& state)>;

// The watcher's ties to the rest of the program. The program's own come from
// default_watcher_hooks (tracker_commands.hpp); tests put recorders here.
struct WatcherHooks {
    // Called once when a watcher thread starts: the handler owns that
    // thread's parser state, which lives as long as the thread.
    std::function<LineHandler()> make_line_handler;
    // The game's process ids, or an error when the probe could not run.
    std::function<Result<std::vector<uint32_t>>()> probe_game;
    // Sends an event to every window; failures are not the watcher's concern.
    std::function<void(std::string_view event, shell::JsonText payload)> emit;
    // Stores a finished match in the match history.
    std::function<Result<void>(const MatchRecord&)> save_match;
    // The first records of the match history, newest first.
    std::function<std::vector<MatchRecord>(uint64_t limit)> list_matches;
    // Queues a usage event (name, id, Unix milliseconds).
    std::function<void(std::string_view name, std::string id, uint64_t occurred_at)> enqueue_usage_event;
    // Starts the report of a finished match (with its stored copy) on a
    // thread of its own, reportable or not.
    std::function<void(const MatchRecord&)> start_match_report;
    // The "hs-match-completed" payload of a finished match.
    std::function<shell::JsonText(const MatchRecord&)> match_record_json;
    // Runs after the watcher switched to a newly opened Power.log.
    std::function<void()> on_log_switch;
    // Starts a deck matcher for the job on a thread of its own; the matcher
    // clears the job's busy flag when it ends.
    std::function<void(DeckMatchJob)> start_deck_matcher;
    std::chrono::milliseconds tick_interval{150};
};

// One per tracker_running flag. Every start bumps the generation; a watcher
// whose generation is no longer current stops at the end of its tick, and a
// new watcher waits for the slot until the previous one has left, so two
// watchers never follow the log at the same time.
struct WatcherControl {
    std::atomic<uint64_t> generation{0};
    std::mutex slot;
};

// What one watcher thread shares with the commands.
struct WatcherShared {
    SharedFlag tracker_running;
    std::shared_ptr<SharedGameState> tracker_state;
    SharedFlag deck_matcher_busy;
    std::shared_ptr<WatcherControl> control;
    uint64_t generation = 0;
};

// The watcher thread's body; returns once the tracker is no longer wanted.
void run_log_watcher(WatcherShared shared, WatcherHooks hooks);

// start_tracker's work: sets tracker_running and, when it was not set yet,
// starts a watcher thread. Fails (and clears the flag again) only when the
// thread cannot be created.
Result<void> start_watcher(const TrackerHandles& tracker, WatcherHooks hooks);

// stop_tracker's work: the watcher leaves at the end of its current tick.
void stop_watcher(const TrackerHandles& tracker);

// The snapshot that "hs-tracker-update" and get_tracker_state carry, built
// under the game state's read lock, as the JSON text the shell sends.
shell::JsonText current_snapshot_text(const SharedGameState& game);

// The card-data update's step: the live game's card names re-read under the
// write lock, then the fresh snapshot under the read lock.
shell::JsonText refresh_names_and_snapshot(SharedGameState& game);

// The match-end step of a tick, for one record taken out of the game state.
void handle_match_end(const WatcherHooks& hooks, const MatchRecord& record);

// Whether a match report would be built for the record: a known class of the
// local player and a decisive result.
bool is_reportable_match(const MatchRecord& record);

}  // namespace tarnwick::tracker
