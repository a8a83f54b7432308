// The tracker's commands as the dispatcher calls them: start_tracker,
// stop_tracker, get_tracker_state and ensure_hearthstone_log_config.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/shell.hpp"
#include "tracker/log_watcher/watcher.hpp"

namespace tarnwick::tracker {

// The watcher's ties to the running program: the parser, the game-process
// probe, the shell's event emitter and the match history.
WatcherHooks default_watcher_hooks(const shell::AppHandle& app);
// The deck matcher's candidate sources: the game's Decks.log beside the
// followed Power.log, then the scanner helper's active decks (12 s at most),
// then the decks of the player's collection cache; the shell's emitter for
// the fresh snapshot.
DeckSources default_deck_sources(const shell::AppHandle& app);

// The match reports sit above the tracker: the application registers how a
// finished match's report starts, and the watcher's default hooks call it.
// Until then (and in programs without reports) nothing is started.
void set_match_report_hook(std::function<void(const MatchRecord&)> hook);

// Answers JSON null; an error only when the watcher thread cannot be created.
Result<nlohmann::ordered_json> start_tracker(const shell::AppHandle& app, const TrackerHandles& tracker);
// Answers JSON null.
nlohmann::ordered_json stop_tracker(const TrackerHandles& tracker);
// Answers the current snapshot.
shell::JsonText get_tracker_state(const TrackerHandles& tracker);
// Answers true, or the error text.
Result<nlohmann::ordered_json> ensure_hearthstone_log_config_command();

// The rows of the command table: the bodies above with the request first.
Result<nlohmann::ordered_json> start_tracker_command(const shell::CommandRequest& request,
                                                     const TrackerHandles& tracker,
                                                     const shell::AppHandle& app);
Result<nlohmann::ordered_json> stop_tracker_command(const shell::CommandRequest& request,
                                                    const TrackerHandles& tracker);
Result<shell::JsonText> get_tracker_state_command(const shell::CommandRequest& request,
                                                  const TrackerHandles& tracker);
Result<nlohmann::ordered_json> ensure_log_config_command(const shell::CommandRequest& request);
Result<shell::JsonText> get_selected_deck_state_command(const shell::CommandRequest& request);
// The game's environment as the log configuration sees it. Reads files and
// runs no child process, yet its row runs on the blocking pool with the
// other game probes.
Result<nlohmann::ordered_json> get_hearthstone_env_status_command(const shell::CommandRequest& request);

}  // namespace tarnwick::tracker
