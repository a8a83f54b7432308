// The game's main window: picked out of the desktop's window list by owner,
// size, visibility, title and layer, and described as a GameWindowStatus,
// which is also the reply of the status and alignment commands.
//
// The scoring works on plain ListedWindow records, so it is the same whatever
// produced the list; x11_windows.hpp lists the X server's windows.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::game {

struct GameWindowStatus {
    bool is_running = false;
    bool is_minimized = false;
    int32_t x = 0;  // left edge, logical points of the whole desktop
    int32_t y = 0;  // top edge
    int32_t width = 0;
    int32_t height = 0;
    std::string title;
    bool is_in_collection = false;  // always false

    bool operator==(const GameWindowStatus&) const = default;
};

// The answer when there is no game window: everything false, zero or empty.
inline GameWindowStatus not_running_status() { return {}; }

// The reply object, keys in the order of the fields above.
nlohmann::ordered_json game_status_json(const GameWindowStatus& status);

struct WindowBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One window of the desktop's list, front first. A missing value takes the
// fallback the scoring gives it.
struct ListedWindow {
    std::optional<int32_t> owner_pid;    // missing: skipped
    std::string owner_name;              // the owning process's name
    std::optional<WindowBounds> bounds;  // missing: skipped
    std::string title;
    std::optional<bool> on_screen;  // missing: counted as on screen
    std::optional<int32_t> layer;   // missing: counted as layer 0 (a normal window)
    uint32_t native_id = 0;         // the X window, for asking the window manager to activate it
};

// Rounds to the nearest integer, halves away from zero, clamped to 32 bits.
int32_t round_half_away(double value);

// The best-scoring window of a game process, or none when no window
// qualifies: owned by one of `pids`, owner name holding "Hearthstone" or
// "炉石传说", at least 300 x 200 after rounding.
std::optional<GameWindowStatus> pick_game_window(std::span<const ListedWindow> windows,
                                                 std::span<const uint32_t> pids);

// The native id of the window pick_game_window picks; none when it picks none.
std::optional<uint32_t> pick_game_window_id(std::span<const ListedWindow> windows,
                                            std::span<const uint32_t> pids);

// The game window among the X server's windows; none when no window
// qualifies or the window list cannot be had.
std::optional<GameWindowStatus> find_game_window(std::span<const uint32_t> pids);

// The game processes' window: none when there is no game process or no
// window of it; an error when pgrep could not answer, which says nothing
// about the game. Runs pgrep and lists the windows.
Result<std::optional<GameWindowStatus>> probe_game_window();

// The same, with pgrep's failure read as "no game found".
std::optional<GameWindowStatus> current_game_window();

// Brings the game window to the front: asks the window manager, with the
// _NET_ACTIVE_WINDOW message, to activate the window of the running game
// (raising and, when minimized, restoring it). Fails when no game runs, it
// has no window, or the display cannot be reached.
Result<void> activate_current_game_window();

}  // namespace tarnwick::game
