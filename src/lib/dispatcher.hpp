// The one entry point for the program's own commands, and the one table that
// lists every command with its parameters (decoded in that order), where it
// runs and its handler.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace tarnwick {

// Answers the request (now, or later from a task) and returns true when the
// name is one of the program's commands; returns false without answering
// otherwise, and the shell answers "Command {} not found".
bool dispatch_command(shell::CommandRequest& request);

// Off the main thread, for a command that runs there: decodes its arguments
// and answers the step the main thread then runs (the handler and the
// answer; a failed decoding is answered by that step too, so answers keep
// the order of the requests). Answers an empty function, leaving the request
// as it was, for any other name (shell::Builder::prepare_command).
std::function<void()> prepare_command(shell::CommandRequest& request);

// Main: runs to its end on the calling (main) thread before dispatch returns.
// Task: decodes and runs on the shared asynchronous runtime; answers later.
// Blocking: an asynchronous command whose work waits (on the network, a child
// process or a lock held across such waits); it decodes and runs on the
// runtime's blocking pool, so it never holds a task thread while it waits.
// MemoryHeavy: a task that takes tens of megabytes for a moment (a whole
// collection's plan): such commands run one at a time on a lane of their
// own, whose pages hold their working memory (runtime::work_memory()) and go
// back to the system once it rests (runtime::spawn_memory_heavy).
// A Main handler may also answer later, through the request's responder:
// the placing commands of window "main" take their turn on the main loop and
// answer once their game lookup, run on the blocking pool, has come back.
enum class Runs { Main, Task, Blocking, MemoryHeavy };

struct CommandRow {
    std::string_view name;
    Runs runs = Runs::Main;
    // Decodes the arguments, runs the handler and answers exactly once.
    std::function<void(shell::CommandRequest&)> run;
    // The same in two steps: decodes the arguments (on any thread) and
    // answers the step that runs the handler and answers.
    std::function<std::function<void()>(shell::CommandRequest&)> prepare;
    // The most bytes of argument text the command takes; none for no limit.
    std::optional<size_t> max_argument_bytes;
};

const std::vector<CommandRow>& command_table();

// The command's limit on its argument text (shell::Builder::argument_limit).
std::optional<size_t> argument_limit(std::string_view name);

}  // namespace tarnwick
