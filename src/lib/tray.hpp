// The tray icon, the badge popup menu and the actions behind their items.
#pragma once

#include <string>

#include "shell/shell.hpp"

namespace tarnwick {

void on_menu_event(const shell::AppHandle& app, const std::string& item_id);
void handle_menu_action(const shell::AppHandle& app, const std::string& item_id);
// Exit request with status 0; answers null when the request was delivered.
void exit_app(const shell::AppHandle& app, const shell::Responder& reply);

}  // namespace tarnwick
