// The one entry point for the program's own commands.
#pragma once

#include "shell/shell.hpp"

namespace tarnwick {

// Answers the request (now, or later from a task) and returns true when the
// name is one of the program's commands; returns false without answering
// otherwise, and the shell answers "Command {} not found".
bool dispatch_command(shell::CommandRequest& request);

}  // namespace tarnwick
