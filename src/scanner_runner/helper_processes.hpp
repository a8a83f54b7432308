// The scanner helper process groups this program started and has not yet
// finished with. A group stays noted until it has been killed: at the end of
// its helper's run, or when the program quits, restarts or ends on a
// termination signal, which end them all. So no helper (nor anything a
// helper started) keeps running once the program is gone: a helper hanging on
// the game would otherwise live on under init.
#pragma once

#include <sys/types.h>

namespace tarnwick::scanner_runner {

// Notes a helper that leads a process group of its own (its id is the
// group's). After end_helper_processes has run, the group is killed at once
// instead: a helper started while the program quits must not survive it.
// The first note also registers end_helper_processes as a restart hook.
void note_helper_group(pid_t group);

// The helper that leads the group has ended, or its run is over: whatever is
// left in the group (a child the helper started) is killed with SIGKILL and
// the group forgotten, so nothing a helper started outlives its run. Call it
// before the helper is reaped where the caller can: until then the helper's
// id, and so the group's, cannot name anyone else. After the reaping the id
// still names the group while any member is left; an empty group needs
// nothing, and the system hands a freed id out again only after going
// through the rest of its range, not within the moment this takes.
void end_helper_group(pid_t group);

// Sends SIGKILL to every noted group, and to every group noted from now on.
// Does not wait: the program is about to end and init reaps them.
void end_helper_processes();

}  // namespace tarnwick::scanner_runner
