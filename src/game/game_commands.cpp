#include "game/game_commands.hpp"

#include <exception>
#include <string>

#include "game/game_window.hpp"
#include "game/launcher.hpp"
#include "game/window_lookup.hpp"

namespace tarnwick::game {

Result<shell::Json> get_hearthstone_status_command(const shell::CommandRequest&) {
    return shell::Json(game_status_json(get_hearthstone_status()));
}

Result<shell::Json> launch_hearthstone_command(const shell::CommandRequest&) {
    try {
        TRY(run_game_launcher());
        return shell::Json(true);
    } catch (const std::exception& e) {
        return make_error(std::string(kLaunchTaskFailed) + e.what());
    }
}

}  // namespace tarnwick::game
