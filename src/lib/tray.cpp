/*
 * Builds the tray icon and the badge popup from one entry list and sends both kinds of click to
 * one action handler. A left-button release on the icon and every menu item end in
 * handle_menu_action, which looks up window "main" and emits the matching event to the front end,
 * restoring the dashboard first for show and update. Quitting goes through exit_app, which asks
 * the loop to exit and, if that request fails, cleans up and ends the process itself.
 */
#include "lib/tray.hpp"

#include <cstdio>
#include <cstdlib>

#include "overlay/window_modes.hpp"
#include "scanner_runner/helper_processes.hpp"
#include "shell/event_names.hpp"

namespace tarnwick {

using overlay::post_restore_dashboard;

std::vector<shell::MenuEntry> menu_entries() {
    return {
        shell::MenuEntry{"show_main", "打开银砂大厅"}, shell::MenuEntry{"toggle_tracker", "对战记牌器"},
        shell::MenuEntry{"check_update", "检查更新"},  shell::MenuEntry{"", "", true},
        shell::MenuEntry{"quit", "退出银砂 (Exit)"},
    };
}

Result<void> build_tray_icon(const shell::AppHandle& app, std::optional<shell::Icon> icon) {
    shell::TraySpec spec;
    spec.menu = menu_entries();
    // A left click does not pop the menu; on_tray_icon_event turns its release into show_main
    // instead.
    spec.menu_on_left_click = false;
    spec.tooltip = kTrayTooltip;
    spec.icon = std::move(icon);
    spec.on_event = on_tray_icon_event;
    return shell::build_tray(app, std::move(spec));
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayEvent& event) {
    if (event.kind == shell::TrayEvent::Kind::Click && event.button == shell::MouseButton::Left &&
        event.button_state == shell::MouseButtonState::Up)
        handle_menu_action(app, "show_main");
}

void on_menu_event(const shell::AppHandle& app, const std::string& item_id) {
    handle_menu_action(app, item_id);
}

void handle_menu_action(const shell::AppHandle& app, const std::string& item_id) {
    if (item_id == "quit") {
        // A default responder, since no command request is waiting on a menu click.
        exit_app(app, shell::Responder());
        return;
    }
    bool show = item_id == "show_main";
    bool update = item_id == "check_update";
    bool toggle = item_id == "toggle_tracker";
    // Unknown ids, including the separator's empty one, do nothing.
    if (!show && !update && !toggle) return;
    auto main = shell::get_window(app, "main");
    // Without window "main" no event is emitted either.
    if (!main) return;
    // Show and update both restore the dashboard before their event goes out, so "main" is already
    // in dashboard mode when the front end receives it.
    if (show || update) post_restore_dashboard(*main);
    if (show) shell::emit_best_effort(app, events::kTrayShowDashboard);
    if (update) shell::emit_best_effort(app, events::kTrayCheckUpdate);
    // The tracker toggle leaves the window alone: the front end decides.
    if (toggle) shell::emit_best_effort(app, events::kTrayToggleTracker);
}

void exit_app(const shell::AppHandle& app, const shell::Responder& reply) {
    // When the request is delivered, the loop shuts down on its own and the reply resolves with
    // null at once.
    if (shell::request_exit(app, 0).ok()) {
        reply.resolve(nullptr);
        return;
    }
    // The request failed, so clean-up happens here, and helper processes are ended before the
    // process exits.
    shell::exit_cleanup(app);
    scanner_runner::end_helper_processes();
    // Detached threads may still run: no static destructors under them.
    std::fflush(nullptr);
    std::_Exit(0);
}

Result<void> show_badge_context_menu(const shell::AppHandle& app) {
    auto main = shell::get_window(app, "main");
    if (!main) return make_error("No main window");
    return shell::popup_menu(*main, menu_entries());
}

}  // namespace tarnwick
