// The game's commands as the command table calls them. The game probes run
// child processes and list the X server's windows, so they run on the
// blocking pool, never on the main thread, whose windows would freeze
// meanwhile: the launcher's row runs there, and the status command only
// starts its lookup (game/window_lookup.hpp) and is answered from the
// lookup's thread.
#pragma once

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick::game {

void get_hearthstone_status_command(const shell::CommandRequest& request);
// True once the launcher ran, or its failure after kLaunchTaskFailed.
Result<shell::Json> launch_hearthstone_command(const shell::CommandRequest& request);

}  // namespace tarnwick::game
