/*
 * Connects the tracker's watcher and deck matcher to the running program and exposes them as
 * commands. default_watcher_hooks and default_deck_sources bundle lambdas for parsing Power.log
 * lines, probing the game process, emitting shell events, storing matches and finding deck
 * candidates. The watcher calls these hooks, and some of them start detached threads for the match
 * import and the deck matcher. The match-report hook is the only mutable state here and is shared
 * under a mutex. The command functions only forward to the bodies above them.
 */
#include "tracker/tracker_commands.hpp"

#include <mutex>

#include "base/console.hpp"
#include "base/threads.hpp"
#include "client_events/usage.hpp"
#include "game/environment.hpp"
#include "game/process.hpp"
#include "scanner_runner/helper_runner.hpp"
#include "scanner_runner/replies.hpp"
#include "tracker/decks/decks_log.hpp"
#include "tracker/decks/selected_deck.hpp"
#include "tracker/log_watcher/import.hpp"
#include "tracker/log_watcher/log_config.hpp"
#include "tracker/matches/finalize.hpp"
#include "tracker/matches/match_commands.hpp"
#include "tracker/matches/match_record.hpp"
#include "tracker/matches/match_store.hpp"
#include "tracker/parser/parser.hpp"

namespace tarnwick::tracker {
namespace {

// Held by set_match_report_hook while it writes report_hook and by start_match_report while it
// copies it out.
std::mutex report_hook_mutex;
std::function<void(const MatchRecord&)> report_hook;

}  // namespace

// Replaces any earlier hook. An empty function turns reports off, because start_match_report tests
// the hook before calling it.
void set_match_report_hook(std::function<void(const MatchRecord&)> hook) {
    std::lock_guard lock(report_hook_mutex);
    report_hook = std::move(hook);
}

namespace {
// How long the deck matcher waits for the helper's active decks.
constexpr uint64_t kHelperTimeoutSeconds = 12;
}  // namespace

DeckSources default_deck_sources(const shell::AppHandle& app) {
    DeckSources sources;
    sources.decks_log = [](const std::string& log_path, const std::string& game_start_time) {
        return read_decks_log(log_path, game_start_time);
    };
    // Any failure (no helper found, no output within the timeout, or an unparsable list) answers
    // nullopt rather than an empty vector. Strings are moved out of the raw entries, so the parsed
    // list is left consumed.
    sources.helper_decks = [](const std::string& game_type) -> std::optional<std::vector<ActiveDeck>> {
        auto helper = scanner_runner::find_scanner_helper();
        if (!helper) return std::nullopt;
        auto output = scanner_runner::run_scanner_helper(
            *helper, {"--active-deck", "--match-type", game_type}, kHelperTimeoutSeconds);
        if (!output) return std::nullopt;
        auto decks = scanner_runner::parse_active_deck_list(*output);
        if (!decks) return std::nullopt;
        std::vector<ActiveDeck> candidates;
        for (scanner_runner::ActiveDeckRaw& raw : *decks) {
            ActiveDeck deck{std::move(raw.id), std::move(raw.name), std::move(raw.hero), raw.is_selected, {}};
            for (auto& card : raw.cards) deck.cards.push_back({std::move(card.id), card.count});
            candidates.push_back(std::move(deck));
        }
        return candidates;
    };
    sources.cached_decks = [] { return collection_cache_candidates(); };
    sources.emit = [app](std::string_view event, shell::JsonText payload) {
        shell::emit_best_effort(app, event, std::move(payload));
    };
    return sources;
}

WatcherHooks default_watcher_hooks(const shell::AppHandle& app) {
    WatcherHooks hooks;
    // Every call registers finalize_match as the match closer and makes a fresh parser. The parser
    // sits behind a shared_ptr, so copies of the handler share one parse state. The handler
    // answers true only when parse_line reports Effect::SnapshotDue.
    hooks.make_line_handler = [] {
        set_match_closer(finalize_match);
        auto parser = std::make_shared<PowerParser>();
        return LineHandler([parser](std::string_view line, GameState& state) {
            return parse_line(*parser, line, state) == Effect::SnapshotDue;
        });
    };
    hooks.probe_game = [] { return game::probe_game_pids(); };
    hooks.emit = [app](std::string_view event, shell::JsonText payload) {
        shell::emit_best_effort(app, event, std::move(payload));
    };
    hooks.save_match = [](const MatchRecord& record) { return save_match(record); };
    hooks.list_matches = [](uint64_t limit) { return list_matches(limit); };
    hooks.enqueue_usage_event = [](std::string_view name, std::string id, uint64_t occurred_at) {
        client_events::enqueue_usage_event(name, std::move(id), occurred_at);
    };
    hooks.start_match_report = [](const MatchRecord& record) {
        // The hook is copied under the lock and called after the lock is released. A slow report,
        // or one that calls set_match_report_hook itself, therefore never runs while
        // report_hook_mutex is held.
        std::function<void(const MatchRecord&)> hook;
        {
            std::lock_guard lock(report_hook_mutex);
            hook = report_hook;
        }
        if (hook) hook(record);
    };
    hooks.match_record_json = match_record_text;
    // Games played while the program was closed are in the older logs; each
    // switch imports them on a thread of its own, never holding up the tick.
    hooks.on_log_switch = [app] {
        auto started = spawn_detached([app] { import_match_history(app); });
        if (!started) console_err("[Tracker] Could not start the match import: " + started.error());
    };
    // The busy flag is taken before the job is moved into the thread's lambda. If the thread
    // cannot start, the flag is reset here, so the job is not left marked busy with no matcher
    // running.
    hooks.start_deck_matcher = [app](DeckMatchJob job) {
        SharedFlag busy = job.deck_matcher_busy;
        auto started = spawn_detached([job = std::move(job), sources = default_deck_sources(app)]() mutable {
            run_deck_matcher(std::move(job), sources);
        });
        if (!started) busy->store(false);
    };
    return hooks;
}

// TRY hands start_watcher's error straight back. Only success reaches the JSON null answer.
Result<nlohmann::ordered_json> start_tracker(const shell::AppHandle& app, const TrackerHandles& tracker) {
    TRY(start_watcher(tracker, default_watcher_hooks(app)));
    return nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json stop_tracker(const TrackerHandles& tracker) {
    stop_watcher(tracker);
    return nullptr;
}

shell::JsonText get_tracker_state(const TrackerHandles& tracker) {
    return current_snapshot_text(*tracker.tracker_state);
}

Result<nlohmann::ordered_json> ensure_hearthstone_log_config_command() {
    TRY(ensure_hearthstone_log_config());
    return nlohmann::ordered_json(true);
}

Result<nlohmann::ordered_json> start_tracker_command(const shell::CommandRequest&,
                                                     const TrackerHandles& tracker,
                                                     const shell::AppHandle& app) {
    return start_tracker(app, tracker);
}

Result<nlohmann::ordered_json> stop_tracker_command(const shell::CommandRequest&,
                                                    const TrackerHandles& tracker) {
    return stop_tracker(tracker);
}

Result<shell::JsonText> get_tracker_state_command(const shell::CommandRequest&,
                                                  const TrackerHandles& tracker) {
    return get_tracker_state(tracker);
}

Result<nlohmann::ordered_json> ensure_log_config_command(const shell::CommandRequest&) {
    return ensure_hearthstone_log_config_command();
}

Result<shell::JsonText> get_selected_deck_state_command(const shell::CommandRequest&) {
    return get_selected_deck_state();
}

Result<nlohmann::ordered_json> get_hearthstone_env_status_command(const shell::CommandRequest&) {
    // The status is read against log_config_path(), so it reflects the log configuration file that
    // ensure_hearthstone_log_config manages.
    return nlohmann::ordered_json(game::env_status_json(game::hearthstone_env_status(log_config_path())));
}

}  // namespace tarnwick::tracker
