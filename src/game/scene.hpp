// A coarse scene code of the running game, read from the LoadingScreen.log
// that the game wrote during its current run. The collection screen is the
// one scene the program needs to tell apart (the disenchant assistant and the
// quick locator work only there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace tarnwick::game {

inline constexpr uint32_t kSceneOther = 0;
inline constexpr uint32_t kScenePlay = 2;
inline constexpr uint32_t kSceneCollection = 5;

// Seconds in ps's elapsed-time text "[[dd-]hh:]mm:ss"; none when the text
// has another shape or a piece is not an unsigned decimal number.
std::optional<uint64_t> parse_elapsed_time(std::string_view text);

// The scene code of a "currMode=" value.
uint32_t scene_for_mode(std::string_view mode);

// The scene code that the last line holding "currMode=" names; 0 when no
// line does.
uint32_t scene_from_loading_screen_log(std::string_view text);

// The newest LoadingScreen.log among the folders' entries (an entry that is a
// folder stands for the LoadingScreen.log inside it) whose modification time
// is not before `not_before`; between equal times the one found last wins.
std::optional<std::filesystem::path> newest_loading_screen_log(
    std::span<const std::filesystem::path> log_dirs, std::filesystem::file_time_type not_before);

// The game's scene: 0 when no game runs, its age cannot be read, no
// LoadingScreen.log of this run is found, or the log names no known scene.
// `log_dirs` are the folders the game writes its logs into (the tracker's
// Power.log folders). Runs pgrep and ps.
uint32_t detect_game_scene(std::span<const std::filesystem::path> log_dirs);

}  // namespace tarnwick::game
