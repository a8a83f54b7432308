#include "tracker/tracker_commands.hpp"

#include "base/console.hpp"
#include "base/threads.hpp"
#include "client_events/usage.hpp"
#include "game/process.hpp"
#include "tracker/log_watcher/log_config.hpp"
#include "tracker/matches/import.hpp"
#include "tracker/matches/match_record.hpp"
#include "tracker/matches/match_store.hpp"
#include "tracker/parser/parser.hpp"

namespace tarnwick::tracker {

WatcherHooks default_watcher_hooks(const shell::AppHandle& app) {
    WatcherHooks hooks;
    hooks.make_line_handler = [] {
        auto parser = std::make_shared<PowerParser>();
        return LineHandler(
            [parser](std::string_view line, GameState& state) { return parse_line(*parser, line, state); });
    };
    hooks.probe_game = [] { return game::probe_game_pids(); };
    hooks.emit = [app](std::string_view event, const nlohmann::ordered_json& payload) {
        (void)shell::emit(app, event, payload);
    };
    hooks.save_match = [](const MatchRecord& record) { return save_match(record); };
    hooks.list_matches = [](uint64_t limit) { return list_matches(limit); };
    hooks.enqueue_usage_event = [](std::string_view name, std::string id, uint64_t occurred_at) {
        client_events::enqueue_usage_event(name, std::move(id), occurred_at);
    };
    hooks.match_record_json = [](const MatchRecord& record) {
        return nlohmann::ordered_json::parse(serialize_match_record(record), nullptr, false);
    };
    // Games played while the program was closed are in the older logs; each
    // switch imports them on a thread of its own, never holding up the tick.
    hooks.on_log_switch = [app] {
        auto started = spawn_detached([app] { import_match_history(app); });
        if (!started) console_err("[Tracker] Could not start the match import: " + started.error());
    };
    return hooks;
}

Result<nlohmann::ordered_json> start_tracker(const shell::AppHandle& app, const TrackerHandles& tracker) {
    TRY(start_watcher(tracker, default_watcher_hooks(app)));
    return nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json stop_tracker(const TrackerHandles& tracker) {
    stop_watcher(tracker);
    return nullptr;
}

nlohmann::ordered_json get_tracker_state(const TrackerHandles& tracker) {
    return current_snapshot_json(*tracker.tracker_state);
}

Result<nlohmann::ordered_json> ensure_hearthstone_log_config_command() {
    TRY(ensure_hearthstone_log_config());
    return nlohmann::ordered_json(true);
}

}  // namespace tarnwick::tracker
