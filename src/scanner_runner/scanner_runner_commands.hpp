// authorize_game_reader as the command table calls it.
#pragma once

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick::scanner_runner {

// Answers null once the helper's authorize-only run succeeded.
Result<shell::Json> authorize_game_reader_command(const shell::CommandRequest& request);

}  // namespace tarnwick::scanner_runner
