// Process entry and start-up: preparing the process, then `run_app`, which
// creates the shared state, registers everything with the desktop shell,
// builds the static configuration on its own thread and runs the event loop.
#pragma once

#include <functional>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick {

// The name the main thread gets. On Linux a process is listed (ps, pgrep,
// /proc/<pid>/comm) under its main thread's name, so it keeps the program's
// name rather than a generic "main" that would hide the process.
inline constexpr const char* kMainThreadName = "tarnwick";

// Reopens closed standard streams on /dev/null; aborts when /dev/null cannot
// be opened.
void reopen_closed_standard_streams();

// Reopens closed standard streams on /dev/null, ignores SIGPIPE, names the
// main thread and has SIGTERM, SIGINT and SIGHUP end every helper process
// group before the program ends by the signal; aborts when /dev/null cannot
// be opened or SIGPIPE not ignored.
void prepare_process();

// Runs `build` on a new joined thread with an 8 MiB stack. A failure to create
// the thread or an exception inside `build` is reported as an error text.
Result<shell::Context> build_context_on_large_stack(const std::function<shell::Context()>& build);

// Everything the program registers with the shell, in start-up order.
shell::Builder make_builder();

// Never returns: ends the process with the event loop's exit code, or with
// status 101 when start-up fails.
[[noreturn]] void run_app();

}  // namespace tarnwick
