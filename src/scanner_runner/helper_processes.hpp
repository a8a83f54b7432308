// The scanner helper process groups this program started and has not yet
// finished with. The program's exit and a restart end them all, so no helper
// (nor anything a helper started) keeps running once the program is gone:
// a helper hanging on the game would otherwise live on under init.
#pragma once

#include <sys/types.h>

namespace tarnwick::scanner_runner {

// Notes a helper that leads a process group of its own (its id is the
// group's). After end_helper_processes has run, the group is killed at once
// instead: a helper started while the program quits must not survive it.
// The first note also registers end_helper_processes as a restart hook.
void note_helper_group(pid_t group);

// Forgets the group once its run is over.
void forget_helper_group(pid_t group);

// Sends SIGKILL to every noted group, and to every group noted from now on.
// Does not wait: the program is about to end and init reaps them.
void end_helper_processes();

}  // namespace tarnwick::scanner_runner
