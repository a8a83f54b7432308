// The desktop card preview's window, "desktop-card-preview": created once,
// hidden, as a child of window "main" that never takes the focus; hidden
// again whenever "main" moves, is resized, goes away or loses the focus; and
// a follow thread that keeps the preview only while the pointer stays on the
// hovered card row or on the preview's own parts, and makes the window let
// clicks through everywhere else.
#pragma once

#include <chrono>
#include <optional>

#include "base/result.hpp"
#include "desktop_preview/preview_state.hpp"
#include "overlay/cursor_loop.hpp"
#include "shell/shell.hpp"

namespace tarnwick::desktop_preview {

inline constexpr auto kFollowTick = std::chrono::milliseconds(16);

// The prepare command: creates the window and starts the follow thread the
// first time; answers "No main window" without "main".
Result<void> prepare_desktop_card_preview(const shell::AppHandle& app);

// The handler of window "main"'s events, from the shell's window events; it
// acts once the preview window exists.
void hide_preview_on_main_window_event(const shell::WindowHandle& window, const shell::WindowEvent& event);

// What the follow thread remembers between turns: the click-through value it
// last gave the preview window, and for which preview.
struct FollowState {
    std::optional<bool> takes_clicks;
    uint64_t token = 0;
};

// One turn of the follow thread after its sleep; false when "main" is gone
// and the thread should end.
bool follow_turn(const shell::AppHandle& app, FollowState& follow,
                 const overlay::PointerReader& read_pointer);

// The follow thread's body: reads the pointer on an X connection of its own.
void run_preview_watcher(const shell::AppHandle& app);

}  // namespace tarnwick::desktop_preview
