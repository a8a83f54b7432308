#include "tracker/log_watcher/watcher.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/digest.hpp"
#include "base/threads.hpp"
#include "shell/event_names.hpp"
#include "tracker/decks/matcher_schedule.hpp"
#include "tracker/log_watcher/power_log.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/snapshot/format.hpp"
#include "tracker/state/name_refresh.hpp"

namespace tarnwick::tracker {
namespace {

constexpr uint32_t kDiscoveryEveryTicks = 7;
constexpr uint32_t kCrashCheckEveryTicks = 14;
constexpr uint64_t kMatchEndListLimit = 200;

// The control that belongs to one tracker_running flag. The application state carries
// the flag alone, so the controls are kept here, keyed by the flag they guard.
std::shared_ptr<WatcherControl> control_for(const SharedFlag& flag) {
    static std::mutex registry_lock;
    static std::vector<std::pair<std::weak_ptr<std::atomic<bool>>, std::shared_ptr<WatcherControl>>> registry;
    std::lock_guard lock(registry_lock);
    std::erase_if(registry, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [owner, control] : registry) {
        if (!owner.owner_before(flag) && !flag.owner_before(owner)) return control;
    }
    auto control = std::make_shared<WatcherControl>();
    registry.emplace_back(flag, control);
    return control;
}

bool still_wanted(const WatcherShared& shared) {
    return shared.tracker_running->load() && shared.control->generation.load() == shared.generation;
}

// Moves a finished match out of the state, so the next game's reset cannot
// drop it before it is saved. Caller holds the write lock.
void take_pending_match(GameState& state, std::vector<MatchRecord>& finished) {
    if (!state.pending_match) return;
    finished.push_back(std::move(*state.pending_match));
    state.pending_match.reset();
}

// What one watcher thread keeps from tick to tick. `finished` outlives the
// tick: a match taken out of the state stays there until its end has been
// handled, even when the tick fails half-way.
struct WatcherThread {
    LineHandler parse_line;
    LogTail tail;
    uint32_t tick = 0;
    std::vector<MatchRecord> finished;
    MatcherSchedule matcher_schedule;
};

// The watcher now follows another Power.log: the state names it, and the deck
// matcher starts over for the new file.
void follow_new_log(const WatcherShared& shared, const WatcherHooks& hooks, WatcherThread& thread) {
    {
        std::unique_lock lock(shared.tracker_state->lock);
        shared.tracker_state->state.log_path = path_text_lossy(*thread.tail.path);
    }
    reset_for_log_switch(thread.matcher_schedule);
    if (hooks.on_log_switch) hooks.on_log_switch();
}

// While it lives, the watcher is reading what a newly opened log already
// held. Whatever game that holds may have ended long ago, so until the
// reading reaches the log's end nobody is told of a live match; a game still
// running there shows in the snapshot sent after the reading.
class CatchUp {
public:
    explicit CatchUp(SharedGameState& game) : game_(game) {
        std::unique_lock lock(game_.lock);
        game_.catching_up_from = game_.state.match_generation;
    }
    ~CatchUp() {
        std::unique_lock lock(game_.lock);
        game_.catching_up_from.reset();
    }
    CatchUp(const CatchUp&) = delete;
    CatchUp& operator=(const CatchUp&) = delete;

private:
    SharedGameState& game_;
};

// Hands every new complete line to the parser, each under the write lock;
// true when a line changed what the front end sees.
bool read_new_lines(const WatcherShared& shared, const WatcherHooks& hooks, WatcherThread& thread) {
    SharedGameState& game = *shared.tracker_state;
    bool changed = false;
    auto on_line = [&](std::string_view line) {
        std::unique_lock lock(game.lock);
        if (thread.parse_line && thread.parse_line(line, game.state)) changed = true;
        take_pending_match(game.state, thread.finished);
    };

    TailCheck check = check_log_tail(thread.tail, thread.tick % kDiscoveryEveryTicks == 0);
    if (check == TailCheck::Replaced) {
        // What the old file still holds comes first, then the new file.
        read_complete_lines(thread.tail, on_line);
        check = follow_replaced_log(thread.tail);
    }
    if (check == TailCheck::Switched) {
        follow_new_log(shared, hooks, thread);
        CatchUp catching_up(game);
        read_complete_lines(thread.tail, on_line);
    } else if (check != TailCheck::NothingToRead) {
        read_complete_lines(thread.tail, on_line);
    }
    return changed;
}

// Every few ticks during a match, asks whether the game still runs and ends
// the match when it does not; true when it ended the match.
bool end_match_of_vanished_game(const WatcherShared& shared, const WatcherHooks& hooks, uint32_t tick) {
    SharedGameState& game = *shared.tracker_state;
    bool in_match = false;
    {
        std::shared_lock lock(game.lock);
        in_match = game.state.in_match;
    }
    if (!in_match || tick % kCrashCheckEveryTicks != 0 || !hooks.probe_game) return false;
    // Only a probe that ran and found no game ends the match; one that could
    // not run says nothing about the game.
    auto pids = hooks.probe_game();
    if (!pids.ok() || !pids->empty()) return false;
    console_out("[Tracker] Hearthstone process crashed or exited unexpectedly. Resetting match state.");
    std::unique_lock lock(game.lock);
    game.state.in_match = false;
    return true;
}

// After a tick that changed the state: every finished match is saved and
// announced, the deck matcher gets its chance, and the front end a snapshot.
void publish_changes(const WatcherShared& shared, const WatcherHooks& hooks, WatcherThread& thread) {
    SharedGameState& game = *shared.tracker_state;
    {
        std::unique_lock lock(game.lock);
        take_pending_match(game.state, thread.finished);
    }
    while (!thread.finished.empty()) {
        handle_match_end(hooks, thread.finished.front());
        thread.finished.erase(thread.finished.begin());
    }
    if (hooks.start_deck_matcher)
        schedule_deck_matcher(thread.matcher_schedule, shared.tracker_state, shared.deck_matcher_busy,
                              std::chrono::steady_clock::now(), hooks.start_deck_matcher);

    // Built under the read lock; written as the event's text after the
    // lock is released.
    if (hooks.emit) hooks.emit(events::kTrackerUpdate, current_snapshot_text(game));
}

// One tick: the log check, every new line, the crash check, the match end
// and the snapshot.
void run_watcher_tick(const WatcherShared& shared, const WatcherHooks& hooks, WatcherThread& thread) {
    bool changed = read_new_lines(shared, hooks, thread);
    if (end_match_of_vanished_game(shared, hooks, thread.tick)) changed = true;
    if (changed || !thread.finished.empty()) publish_changes(shared, hooks, thread);
}

// The watcher lives as long as the tracker is wanted: a tick that throws
// (memory running out, say) is logged and the next one comes.
void run_tick_logging_failures(const WatcherShared& shared, const WatcherHooks& hooks,
                               WatcherThread& thread) {
    try {
        run_watcher_tick(shared, hooks, thread);
    } catch (const std::exception& e) {
        console_err(std::string("[Tracker] Watcher tick failed: ") + e.what());
    } catch (...) {
        console_err("[Tracker] Watcher tick failed");
    }
}

void say_watcher_stopped() { console_out("[Tracker] Watcher thread stopped."); }

}  // namespace

void run_log_watcher(WatcherShared shared, WatcherHooks hooks) {
    // A watcher started right after a stop waits here until the one before
    // it has finished its last tick.
    std::unique_lock slot(shared.control->slot);
    if (!still_wanted(shared)) {
        say_watcher_stopped();
        return;
    }

    WatcherThread thread;
    thread.parse_line = hooks.make_line_handler ? hooks.make_line_handler() : LineHandler{};
    for (;;) {
        thread.tick += 1;
        run_tick_logging_failures(shared, hooks, thread);
        std::this_thread::sleep_for(hooks.tick_interval);
        if (!still_wanted(shared)) {
            say_watcher_stopped();
            thread.tail.close();
            return;
        }
    }
}

Result<void> start_watcher(const TrackerHandles& tracker, WatcherHooks hooks) {
    if (tracker.tracker_running->exchange(true)) return success();
    WatcherShared shared{
        tracker.tracker_running,
        tracker.tracker_state,
        std::make_shared<std::atomic<bool>>(false),
        control_for(tracker.tracker_running),
        0,
    };
    shared.generation = shared.control->generation.fetch_add(1) + 1;
    auto started = spawn_detached([shared, hooks = std::move(hooks)]() mutable {
        run_log_watcher(std::move(shared), std::move(hooks));
    });
    if (!started) {
        tracker.tracker_running->store(false);
        return std::move(started).take_error();
    }
    return success();
}

void stop_watcher(const TrackerHandles& tracker) { tracker.tracker_running->store(false); }

shell::JsonText current_snapshot_text(const SharedGameState& game) {
    return shell::JsonText{serialize_snapshot(current_snapshot(game))};
}

shell::JsonText refresh_names_and_snapshot(SharedGameState& game) {
    {
        std::unique_lock lock(game.lock);
        refresh_card_names(game.state);
    }
    return current_snapshot_text(game);
}

bool is_reportable_match(const MatchRecord& record) {
    const std::string& result = record.result;
    return !record.player_class.empty() && record.player_class != "UNKNOWN" &&
           (result == "WON" || result == "LOST" || result == "TIED" || result == "CONCEDED");
}

void handle_match_end(const WatcherHooks& hooks, const MatchRecord& record) {
    console_out("[Tracker] Match ended! Auto-saving match record: " + record.id +
                " (Result: " + record.result + ")");
    if (hooks.save_match) {
        auto saved = hooks.save_match(record);
        if (!saved) console_err("[Tracker] Failed to save match record: " + saved.error());
    }

    // The stored copy carries what the store added or kept (the telemetry
    // id, the earlier time of a merged record); the taken record stands in
    // when the history does not list it.
    MatchRecord stored = record;
    if (hooks.list_matches) {
        for (MatchRecord& listed : hooks.list_matches(kMatchEndListLimit)) {
            if (listed.id == record.id) {
                stored = std::move(listed);
                break;
            }
        }
    }
    if (hooks.enqueue_usage_event && is_reportable_match(stored)) {
        const std::string& key = stored.telemetry_id ? *stored.telemetry_id : stored.id;
        hooks.enqueue_usage_event("match_completed", sha256_hex("match_completed:" + key),
                                  stored.created_at * 1000);
    }
    if (hooks.start_match_report) hooks.start_match_report(stored);

    if (hooks.emit && hooks.match_record_json)
        hooks.emit(events::kMatchCompleted, hooks.match_record_json(record));
}

}  // namespace tarnwick::tracker
