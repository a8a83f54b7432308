// The signals that ask the program to end: SIGTERM (a session ending, kill),
// SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal went away). Their
// handler only writes the signal's number to a pipe; a thread of its own
// reads it, runs the program's last steps there (where locks and allocation
// are allowed) and then ends the process by that same signal with its default
// action, so whoever waits for the program sees it ended by the signal, as it
// would have without the handler (a shell reports 128 + N).
//
// A signal that was ignored when the program started stays ignored: nohup's
// SIGHUP, or SIGINT for a job a shell started in the background.
#pragma once

#include <functional>

#include "base/result.hpp"

namespace tarnwick {

// Installs the handlers and starts the thread; call once, before the program
// starts anything that must end with it. `last_steps` runs once, on that
// thread, when the first of the signals arrives. Fails with the system's text
// when the pipe or the thread cannot be made; the signals then keep their
// default action.
Result<void> end_on_termination_signals(std::function<void()> last_steps);

}  // namespace tarnwick
