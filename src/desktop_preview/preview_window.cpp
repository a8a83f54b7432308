/*
 * Creates the preview window and ties it to the main window. The prepare command builds it once
 * under the prepare mutex, then enables the main-window event handler and starts a detached follow
 * thread. The handler hides the preview when "main" moves, is resized, is destroyed or loses the
 * focus. Every kFollowTick the thread copies the shown preview, reads the pointer, and hides the
 * preview once "main" is hidden or the pointer leaves both the hovered row and the page's regions;
 * otherwise it lets clicks reach the window only over those regions.
 */
#include "desktop_preview/preview_window.hpp"

#include <algorithm>
#include <thread>

#include "base/threads.hpp"
#include "overlay/x11_pointer.hpp"

namespace tarnwick::desktop_preview {
namespace {

constexpr double kPreviewWidth = 240;
constexpr double kPreviewHeight = 336;

shell::WindowConfig preview_window_config() {
    shell::WindowConfig config;
    config.label = kPreviewWindow;
    config.title = "Card preview";
    config.url = "index.html#desktop-card-preview";
    config.width = kPreviewWidth;
    config.height = kPreviewHeight;
    // Starts centred and hidden; the first show moves and sizes it from the layout.
    config.center = true;
    config.visible = false;
    config.decorations = false;
    config.transparent = true;
    config.resizable = false;
    config.focus = false;
    config.shadow = false;
    config.parent = "main";
    return config;
}

bool inside(const Rect& r, double x, double y) {
    return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
}

}  // namespace

Result<void> prepare_desktop_card_preview(const shell::AppHandle& app) {
    auto preview = shell::state<DesktopPreviewStateLock>(app);
    if (!preview) return make_error("Preview not prepared");
    std::lock_guard prepare(preview->prepare_mutex);
    // A second prepare finds the window and returns before starting another follow thread.
    if (shell::get_window(app, kPreviewWindow)) return success();
    if (!shell::get_window(app, "main")) return make_error("No main window");
    auto window = TRY(shell::create_window(app, preview_window_config()));
    // Neither a click nor its showing may take the focus from "main": "main"
    // losing it hides the preview.
    (void)shell::set_accepts_focus(window, false);
    preview->main_events_hide_preview = true;
    TRY(spawn_detached([app] { run_preview_watcher(app); }));
    return success();
}

void hide_preview_on_main_window_event(const shell::WindowHandle& window, const shell::WindowEvent& event) {
    if (window.label != "main") return;
    auto preview = shell::state<DesktopPreviewStateLock>(window.app);
    // An atomic, not the prepare lock: a prepare holds that lock while it
    // waits for the main thread to create the window.
    if (!preview || !preview->main_events_hide_preview.load()) return;
    using Kind = shell::WindowEvent::Kind;
    bool hides = event.kind == Kind::Moved || event.kind == Kind::Resized || event.kind == Kind::Destroyed ||
                 (event.kind == Kind::Focused && !event.focused);
    if (hides) hide_desktop_preview(window.app, std::nullopt);
}

bool follow_turn(const shell::AppHandle& app, FollowState& follow,
                 const overlay::PointerReader& read_pointer) {
    auto preview = shell::state<DesktopPreviewStateLock>(app);
    if (!preview) return false;
    ShownPreview shown;
    {
        std::lock_guard lock(preview->mutex);
        // With nothing shown, the remembered click-through value is cleared so the next preview
        // sets it afresh.
        if (!preview->state.shown) {
            follow.takes_clicks.reset();
            return true;
        }
        shown = *preview->state.shown;
    }
    const uint64_t token = shown.payload.token;
    auto main = shell::get_window(app, "main");
    // A missing "main" ends the thread, while a failed pointer read only waits for the next turn.
    if (!main) return false;
    auto pointer = read_pointer();
    if (!pointer) return true;

    // Converts the pointer's screen points into page coordinates relative to the window's frame.
    const double page_x = (pointer->x - shown.frame.x) / shown.region_scale;
    const double page_y = (pointer->y - shown.frame.y) / shown.region_scale;
    const bool on_region = std::any_of(shown.regions.begin(), shown.regions.end(),
                                       [&](const Rect& r) { return inside(r, page_x, page_y); });
    auto visible = shell::is_visible(*main);
    if (!visible.ok() || !*visible) {
        hide_desktop_preview(app, token);
        return true;
    }
    // The hide carries the copied preview's token, so a newer preview shown meanwhile is left
    // alone.
    if (!on_region && !inside(shown.source, pointer->x, pointer->y)) {
        hide_desktop_preview(app, token);
        return true;
    }
    // Calls the shell only when the wanted value changes or the preview is a new one.
    if (!follow.takes_clicks || follow.token != token || *follow.takes_clicks != on_region) {
        if (auto window = shell::get_window(app, kPreviewWindow)) {
            (void)shell::set_ignore_cursor_events(*window, !on_region);
            follow.takes_clicks = on_region;
            follow.token = token;
        }
    }
    return true;
}

void run_preview_watcher(const shell::AppHandle& app) {
    FollowState follow;
    overlay::PointerReader read_pointer = overlay::x11_pointer_reader();
    for (;;) {
        std::this_thread::sleep_for(kFollowTick);
        if (!follow_turn(app, follow, read_pointer)) return;
    }
}

}  // namespace tarnwick::desktop_preview
