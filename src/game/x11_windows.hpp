// The X server's list of top-level windows, read for the game-window scoring.
// Each call opens its own connection to the display named by DISPLAY, so any
// thread may call it; the requests of each step go out together and their
// answers are collected afterwards, so a list of hundreds of windows costs a
// handful of round trips.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "game/game_window.hpp"

namespace tarnwick::game {

// The client windows, front first: the window manager's
// _NET_CLIENT_LIST_STACKING reversed, or the root window's children (also
// reversed) when no window manager keeps that list. Only windows whose
// _NET_WM_PID is one of `pids` are described; the scoring would skip every
// other one. For each: the owner's pid and process name, the client area in
// root coordinates divided by the display scale, the title (_NET_WM_NAME,
// else WM_NAME), whether it is on screen (viewable and not hidden) and its
// layer (0 for a normal window kept neither above nor below the others).
// None when the display cannot be opened.
std::optional<std::vector<ListedWindow>> list_windows_of(std::span<const uint32_t> pids);

// Asks the window manager to activate the window (a _NET_ACTIVE_WINDOW
// client message to the root window, sent as a pager would, so focus-stealing
// prevention lets it through). Fails when the display cannot be opened or the
// request cannot be sent.
Result<void> request_window_activation(uint32_t window);

// Pixels per logical point: GDK_SCALE when it holds a positive whole number
// (as GTK reads it), else 1.
double display_scale();

}  // namespace tarnwick::game
