#include "tracker/tracker_commands.hpp"

#include "game/process.hpp"
#include "tracker/log_config.hpp"

namespace tarnwick::tracker {

WatcherHooks default_watcher_hooks(const shell::AppHandle& app) {
    WatcherHooks hooks;
    // The Power.log parser plugs in here once it exists; until then lines
    // are read and dropped.
    hooks.make_line_handler = [] { return LineHandler([](std::string_view, GameState&) { return false; }); };
    hooks.probe_game = [] { return game::probe_game_pids(); };
    hooks.emit = [app](std::string_view event, const nlohmann::json& payload) {
        (void)shell::emit(app, event, payload);
    };
    // The match history store plugs in save_match and the record's JSON
    // once it exists.
    return hooks;
}

Result<nlohmann::json> start_tracker(const shell::AppHandle& app, const AppState& app_state) {
    TRY(start_watcher(app_state, default_watcher_hooks(app)));
    return nlohmann::json(nullptr);
}

nlohmann::json stop_tracker(const AppState& app_state) {
    stop_watcher(app_state);
    return nullptr;
}

nlohmann::json get_tracker_state(const AppState& app_state) { return current_snapshot(app_state); }

Result<nlohmann::json> ensure_hearthstone_log_config_command() {
    TRY(ensure_hearthstone_log_config());
    return nlohmann::json(true);
}

}  // namespace tarnwick::tracker
