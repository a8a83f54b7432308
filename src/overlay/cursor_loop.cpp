/*
 * Runs the battle HUD's click-through from a polling thread. Each tick reads the pointer, works
 * out where it sits inside window "main", and makes the window take the mouse over a HUD rectangle
 * and let clicks through elsewhere. It changes the cursor shape through the main thread and emits
 * pointer events to the front end. CursorLoopState carries the pixel geometry, the hover flag and
 * the last reported hover point from one tick to the next. Nothing runs while the battle overlay
 * is off or "main" is hidden.
 */
#include "overlay/cursor_loop.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "overlay/x11_pointer.hpp"

namespace tarnwick::overlay {
namespace {

constexpr uint32_t kGeometryEvery = 15;
constexpr uint32_t kCursorEventEvery = 4;
// Below this many pixels on a side "main" is the gem or hidden: no HUD.
constexpr uint32_t kSmallestHud = 101;
// A stored HUD scale under 0.5 is ignored and the window's own scale is used instead.
constexpr double kLowestHudScale = 0.5;
constexpr double kHoverStep = 1.0;

// Cursor changes are made by the main thread: GDK is not thread-safe.
void post_cursor(const shell::AppHandle& app, shell::CursorShape shape) {
    (void)shell::post_to_main(app, [app, shape] {
        if (auto main = shell::get_window(app, "main")) (void)shell::set_cursor(*main, shape);
    });
}

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The arrow cursor is restored only after a hover. Announcing also resets the last point to -1, so
// the next hover inside the window always emits at least once.
void leave(const shell::AppHandle& app, CursorLoopState& state, bool announce) {
    if (state.hovering) {
        post_cursor(app, shell::CursorShape::Arrow);
        if (announce) {
            shell::emit_best_effort(app, "hud-cursor-leave");
            state.last_hover_x = -1;
            state.last_hover_y = -1;
        }
    }
    state.hovering = false;
}

void refresh_geometry(const shell::WindowHandle& main, CursorLoopState& state) {
    auto scale = shell::scale_factor(main);
    double factor = scale.ok() ? *scale : 1.0;
    // The shell answers logical units; the loop keeps pixels.
    if (auto position = shell::outer_position(main); position.ok()) {
        state.position_x = static_cast<int32_t>(std::lround(position->x * factor));
        state.position_y = static_cast<int32_t>(std::lround(position->y * factor));
    }
    if (auto size = shell::inner_size(main); size.ok()) {
        // Negative sizes are clamped to 0 before the unsigned cast.
        state.width = static_cast<uint32_t>(std::max(0L, std::lround(size->width * factor)));
        state.height = static_cast<uint32_t>(std::max(0L, std::lround(size->height * factor)));
    }
    // A failed query or a factor below 1 leaves window_scale at 1.0.
    state.window_scale = std::max(factor, 1.0);
}

bool visible(const shell::WindowHandle& main) {
    auto shown = shell::is_visible(main);
    return shown.ok() && *shown;
}

}  // namespace

void cursor_loop_tick(const shell::AppHandle& app, CursorLoopState& state, const PointerReader& read_pointer,
                      MonotonicTime now) {
    if (!BATTLE_OVERLAY_ACTIVE.load()) {
        // With the battle overlay off, leaving is silent: no hud-cursor-leave event.
        leave(app, state, /*announce=*/false);
        return;
    }
    auto main = shell::get_window(app, "main");
    if (!main) return;
    if (!visible(*main)) {
        leave(app, state, /*announce=*/true);
        return;
    }
    // While a drag is flagged and the primary button is held, "main" keeps taking the mouse. Once
    // the button is released or the pointer can't be read, the flag clears and the tick carries
    // on.
    if (OVERLAY_DRAG_ACTIVE.load()) {
        auto pointer = read_pointer();
        if (pointer && pointer->primary_down) {
            // A HUD panel is being dragged: "main" keeps the mouse.
            send_ignore_cursor(*main, false);
            return;
        }
        OVERLAY_DRAG_ACTIVE.store(false);
    }
    // A width under 101 also forces a refresh, so a window that has just grown from the gem gets
    // its real size on the next tick instead of waiting up to 15.
    if (state.tick % kGeometryEvery == 0 || state.width < kSmallestHud) refresh_geometry(*main, state);
    ++state.tick;
    if (state.width < kSmallestHud || state.height < kSmallestHud) return;

    double stored_scale = hud_scale();
    const double s = stored_scale >= kLowestHudScale ? stored_scale : state.window_scale;
    auto pointer = read_pointer();
    if (!pointer) return;
    // The pixel position and size are divided by the HUD scale. A window at 200 px with scale 2
    // and a pointer x of 150 gives x = 150 - 200/2 = 50.
    const double x = pointer->x - state.position_x / s;
    const double y = pointer->y - state.position_y / s;
    const double width = state.width / s;
    const double height = state.height / s;
    // The right and bottom edges count as inside: x equal to width is not outside.
    const bool outside = x > width || y > height || std::min(x, y) < 0;

    if (state.tick % kCursorEventEvery == 0) {
        // blocked is only reported to the front end; the click-through below is decided
        // separately.
        bool blocked = outside || hit_test_hud_rects(x, y) || !visible(*main);
        auto hover = fresh_hand_hover(now);
        Json payload;
        // Non-finite values go out as null, since a JSON number cannot hold NaN or infinity.
        payload["x"] = finite_or_null(x);
        payload["y"] = finite_or_null(y);
        payload["width"] = finite_or_null(width);
        payload["height"] = finite_or_null(height);
        payload["blocked"] = blocked;
        payload["primary_down"] = pointer->primary_down;
        payload["native"] = hover ? native_hand_hover_json(*hover) : Json(nullptr);
        shell::emit_best_effort(app, "game-hand-cursor", payload);
    }

    if (outside) {
        send_ignore_cursor(*main, true);
        leave(app, state, /*announce=*/true);
        return;
    }
    const bool hit = hit_test_hud_rects(x, y);
    // Over a HUD rectangle the window takes clicks; anywhere else inside it they pass through.
    send_ignore_cursor(*main, !hit);
    if (hit) {
        // The pointing hand is posted only on entering a rectangle, not on every tick.
        if (!state.hovering) post_cursor(app, shell::CursorShape::PointingHand);
        // hud-cursor-hover goes out only after the pointer has moved at least one unit on either
        // axis.
        if (std::abs(x - state.last_hover_x) >= kHoverStep ||
            std::abs(y - state.last_hover_y) >= kHoverStep) {
            state.last_hover_x = x;
            state.last_hover_y = y;
            Json payload;
            payload["x"] = x;
            payload["y"] = y;
            shell::emit_best_effort(app, "hud-cursor-hover", payload);
        }
        state.hovering = true;
    } else {
        leave(app, state, /*announce=*/true);
    }
}

void run_cursor_loop(const shell::AppHandle& app) {
    CursorLoopState state;
    PointerReader read_pointer = x11_pointer_reader();
    for (;;) {
        // The thread sleeps before each tick and never returns.
        std::this_thread::sleep_for(kCursorTick);
        cursor_loop_tick(app, state, read_pointer, std::chrono::steady_clock::now());
    }
}

}  // namespace tarnwick::overlay
