// The cursor loop: every 16 ms, while the battle HUD is up, it reads the
// global pointer, tests it against the HUD's interactive rectangles and
// switches window "main" between taking and ignoring cursor events, so
// clicks reach the game everywhere except on the HUD's own panels. Since the
// page gets no mouse events while "main" ignores them, the loop also tells
// the page where the pointer is ("game-hand-cursor", "hud-cursor-hover",
// "hud-cursor-leave") and sets the cursor over "main" itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "overlay/hud_state.hpp"
#include "shell/shell.hpp"

namespace tarnwick::overlay {

// The pointer in logical points of the whole desktop, and the primary button.
struct PointerState {
    double x = 0;
    double y = 0;
    bool primary_down = false;
};
// Reads the pointer; none when it cannot be read.
using PointerReader = std::function<std::optional<PointerState>()>;

// What the loop keeps between ticks.
struct CursorLoopState {
    bool hovering = false;
    double last_hover_x = -1;
    double last_hover_y = -1;
    uint32_t tick = 0;  // wraps
    // "main"'s geometry in pixels, refreshed every 15th tick.
    int32_t position_x = 0;
    int32_t position_y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double window_scale = 1.0;
};

inline constexpr auto kCursorTick = std::chrono::milliseconds(16);

// One tick, after its sleep.
void cursor_loop_tick(const shell::AppHandle& app, CursorLoopState& state, const PointerReader& read_pointer,
                      MonotonicTime now);

// The loop's thread body: reads the pointer on an X connection of its own.
// Never returns.
[[noreturn]] void run_cursor_loop(const shell::AppHandle& app);

}  // namespace tarnwick::overlay
