/*
 * Switches window "main" between dashboard and overlay mode, keeping the mode as a record in the
 * shell-managed PanelRegistry keyed by window label. The conversions run on the main thread.
 * configure_overlay_panel and restore_dashboard hide the window, change its type and focus hints,
 * then add or drop the record, and the post_ functions queue them from other threads. The record
 * is added before the hints are set and removed only after they are restored, so a failed step
 * leaves the window counted as in overlay mode. reapply_window_mode and startup_window_check read
 * the record to repeat whichever conversion matches.
 */
#include "overlay/window_modes.hpp"

#include <thread>

#include "base/console.hpp"
#include "overlay/hud_state.hpp"

namespace tarnwick::overlay {
namespace {

std::shared_ptr<PanelRegistry> registry_of(const shell::AppHandle& app) {
    return shell::state<PanelRegistry>(app);
}

// Returns a copy of the record taken under the registry lock, so the caller holds no lock
// afterwards. It returns none when the shell has no registry or the label is absent.
std::optional<PanelRecord> find_record(const shell::WindowHandle& window) {
    auto registry = registry_of(window.app);
    if (!registry) return std::nullopt;
    std::lock_guard lock(registry->mutex);
    auto it = registry->panels.find(window.label);
    if (it == registry->panels.end()) return std::nullopt;
    return it->second;
}

// Overwrites any earlier record for the same label, and does nothing without a registry.
void store_record(const shell::WindowHandle& window, PanelRecord record) {
    auto registry = registry_of(window.app);
    if (!registry) return;
    std::lock_guard lock(registry->mutex);
    registry->panels[window.label] = std::move(record);
}

void remove_record(const shell::WindowHandle& window) {
    auto registry = registry_of(window.app);
    if (!registry) return;
    std::lock_guard lock(registry->mutex);
    registry->panels.erase(window.label);
}

void report_overlay_failure(const std::string& text) {
    console_err("Failed to configure macOS overlay: " + text);
}

// To the front without taking the focus: the game keeps it.
void bring_to_front(const shell::WindowHandle& window) {
    apply_floating_window_style(window);
    (void)shell::show(window);
    (void)shell::raise_window(window);
}

}  // namespace

bool in_overlay_mode(const shell::WindowHandle& window) { return find_record(window).has_value(); }

void apply_floating_window_style(const shell::WindowHandle& window) {
    (void)shell::set_visible_on_all_workspaces(window, true);
    (void)shell::set_always_on_top(window, true);
    (void)shell::set_skip_taskbar(window, true);
    (void)shell::set_decorations(window, false);
}

void configure_overlay_panel(const shell::WindowHandle& window) {
    if (in_overlay_mode(window)) {
        bring_to_front(window);
        return;
    }
    // Hides first so the type hint set below takes effect when the window is shown again. A failed
    // hide stores no record, so the window stays in dashboard mode.
    if (auto hidden = shell::hide(window); !hidden.ok()) {
        report_overlay_failure(hidden.error());
        return;
    }
    // Records Normal as the type to restore, whatever the window's type was before.
    store_record(window, PanelRecord{window.label, shell::WindowType::Normal});
    // Neither a click nor the mapping may move the focus to the overlay.
    auto hints = shell::set_window_type(window, shell::WindowType::Utility);
    // Focus is changed only after the type change succeeded, and either failure reaches the single
    // check below.
    if (hints.ok()) hints = shell::set_accepts_focus(window, false);
    if (!hints.ok()) {
        // The record stays: the next call finds overlay mode and shows it.
        report_overlay_failure(hints.error());
        return;
    }
    apply_floating_window_style(window);
    bring_to_front(window);
}

void restore_dashboard(const shell::WindowHandle& window) {
    // Without a record the conversion is skipped and the window is only shown, deiconified and
    // focused.
    if (auto record = find_record(window)) {
        // The type hint acts on the next mapping only.
        auto changed = shell::hide(window);
        if (changed.ok()) changed = shell::set_window_type(window, record->former_type);
        if (changed.ok()) changed = shell::set_accepts_focus(window, true);
        // On failure the record stays and the window stays hidden, so in_overlay_mode still
        // reports overlay mode.
        if (!changed.ok()) {
            console_err("Failed to restore macOS dashboard: " + changed.error());
            return;
        }
        remove_record(window);
        apply_floating_window_style(window);
    }
    (void)shell::show(window);
    (void)shell::unminimize(window);
    (void)shell::set_focus(window);
}

void post_configure_overlay(const shell::WindowHandle& window) {
    (void)shell::post_to_main(window.app, [window] { configure_overlay_panel(window); });
}

void post_restore_dashboard(const shell::WindowHandle& window) {
    (void)shell::post_to_main(window.app, [window] { restore_dashboard(window); });
}

void reapply_window_mode(const shell::AppHandle& app) {
    auto main = shell::get_window(app, "main");
    // Nothing happens when the shell has no window named "main".
    if (!main) return;
    // Decided on the main thread, after every conversion posted before.
    (void)shell::post_to_main(app, [window = *main] {
        if (in_overlay_mode(window))
            post_configure_overlay(window);
        else
            post_restore_dashboard(window);
    });
}

void startup_window_check(const shell::AppHandle& app, std::chrono::milliseconds delay) {
    // Blocks the calling thread for the whole delay before checking.
    std::this_thread::sleep_for(delay);
    if (BATTLE_OVERLAY_ACTIVE.load()) return;
    auto main = shell::get_window(app, "main");
    if (!main) return;
    auto visible = shell::is_visible(*main);
    // Only a successful visibility query that reports the window hidden triggers the re-apply. A
    // failed query does nothing.
    if (visible.ok() && !*visible) reapply_window_mode(app);
}

}  // namespace tarnwick::overlay
