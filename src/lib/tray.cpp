#include "lib/tray.hpp"

#include <cstdlib>

namespace tarnwick {

void on_menu_event(const shell::AppHandle& app, const std::string& item_id) { handle_menu_action(app, item_id); }

void handle_menu_action(const shell::AppHandle& app, const std::string& item_id) {
    if (item_id == "quit") exit_app(app, shell::Responder());
}

void exit_app(const shell::AppHandle& app, const shell::Responder& reply) {
    if (shell::request_exit(app, 0).ok()) {
        reply.resolve(nullptr);
        return;
    }
    shell::exit_cleanup(app);
    std::exit(0);
}

}  // namespace tarnwick
