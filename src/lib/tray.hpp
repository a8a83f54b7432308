// The tray icon, the badge popup menu and the actions behind their items.
// Both menus hold the same five entries; every click on either arrives at
// on_menu_event with the item's id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick {

inline constexpr const char* kTrayTooltip = "Tarnwick 银砂 · 炉石传说智能伴侣";

// show_main, toggle_tracker, check_update, a separator, quit.
std::vector<shell::MenuEntry> menu_entries();

// Builds the tray icon with its menu, tooltip and icon; the first error met.
Result<void> build_tray_icon(const shell::AppHandle& app, std::optional<shell::Icon> icon);

// A left click reported as the button goes up acts as "show_main"; every
// other tray event is ignored.
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayEvent& event);
void on_menu_event(const shell::AppHandle& app, const std::string& item_id);
void handle_menu_action(const shell::AppHandle& app, const std::string& item_id);

// Exit request with status 0; answers null when the request was delivered.
// When the loop is gone it runs the shell's exit clean-up and ends the
// process with status 0.
void exit_app(const shell::AppHandle& app, const shell::Responder& reply);

// Pops the five entries up over window "main" at the pointer; "No main
// window" without it, or the shell's error text.
Result<void> show_badge_context_menu(const shell::AppHandle& app);

}  // namespace tarnwick
