// Import of past matches: every Power.log in the game's log folders is
// replayed game by game through the same parser and game-state code as the
// live watcher, each finished game becomes a MatchRecord and is stored with
// save_match (a game already saved live has the same id and is merged). The
// live game state is never touched; only one game's lines are held at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "shell/shell.hpp"
#include "tracker/matches/match_record.hpp"
#include "tracker/parser/log_time.hpp"

namespace tarnwick::tracker {

// Where a replayed game goes; save_match for the program.
using SaveImportedMatch = std::function<void(MatchRecord)>;

// The session folder's local date-time when the file's folder is a session
// folder ("Hearthstone_" and "%Y_%m_%d_%H_%M_%S"); none otherwise.
std::optional<LocalDateTime> session_start_of(const std::filesystem::path& power_log);

// Replays one Power.log and hands every finished game to save.
void import_power_log(const std::filesystem::path& power_log, const SaveImportedMatch& save);

// Every candidate log folder in order: its session folders by name, then its
// own Power.log.
void import_all_power_logs(const SaveImportedMatch& save);

// The import thread's body: imports into the match history, then emits
// "dashboard-refresh" to every window (also when nothing was found).
void import_match_history(const shell::AppHandle& app);

}  // namespace tarnwick::tracker
