/*
 * Connects the game probes to the shell's command interface. The status command answers later
 * through the request's reply from the lookup's callback, and the launch command answers at once.
 */
#include "game/game_commands.hpp"

#include <exception>
#include <string>

#include "game/game_window.hpp"
#include "game/launcher.hpp"
#include "game/window_lookup.hpp"

namespace tarnwick::game {

void get_hearthstone_status_command(const shell::CommandRequest& request) {
    look_up_game_window_then(
        program_window_lookups(), [reply = request.reply](std::optional<GameWindowStatus> game) {
            // No window found is answered as the not-running status, never as an error.
            reply.resolve(shell::Json(game_status_json(game.value_or(not_running_status()))));
        });
}

Result<shell::Json> launch_hearthstone_command(const shell::CommandRequest&) {
    // Exceptions thrown by the launcher become error text.
    try {
        TRY(run_game_launcher());
        return shell::Json(true);
    } catch (const std::exception& e) {
        return make_error(std::string(kLaunchTaskFailed) + e.what());
    }
}

}  // namespace tarnwick::game
