// Child processes: the one place that starts a program, wires its standard
// streams and waits for it. run_child starts, feeds, drains and reaps a child
// in one call, with output caps, a time-out and a process group of its own
// on request; start_child only starts one, for callers that read a long-lived
// child themselves or let it run on its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// Where a child's standard stream goes: shared with us, /dev/null, or a pipe
// to us (run_child writes `input` to it or captures what comes out of it;
// start_child hands our end to the caller).
enum class ChildStream { Inherit, Null, Pipe };

// How the program is found: the path as given (relative to our working
// folder when it holds no slash), our PATH, or the folders in `search_path`.
// A program that holds a slash is always taken as given.
enum class ProgramLookup { AsGiven, OurPath, SearchPath };

inline constexpr size_t kNoOutputCap = std::numeric_limits<size_t>::max();

struct ChildCommand {
    std::string program;
    std::vector<std::string> args;  // after argv[0]
    ProgramLookup lookup = ProgramLookup::AsGiven;
    std::string search_path;  // folders separated by ':', for ProgramLookup::SearchPath
    // Variables set for the child on top of our environment, replacing ours
    // of the same name.
    std::vector<std::pair<std::string, std::string>> environment;
    // The child gets `environment` alone, nothing of ours: for a child that
    // must not see what whoever started us set.
    bool only_given_environment = false;
    std::optional<std::filesystem::path> working_directory;
    ChildStream standard_input = ChildStream::Inherit;
    ChildStream standard_output = ChildStream::Inherit;
    ChildStream standard_error = ChildStream::Inherit;
    // The child leads a group of its own, so ending it ends whatever it
    // started too.
    bool own_process_group = false;

    // The rest is for run_child only.
    std::string input;  // written to a piped standard input, which is then closed
    // Captured bytes past a cap are read and dropped, so the child never
    // blocks on a full pipe and our memory stays bounded.
    size_t output_cap = kNoOutputCap;
    size_t error_cap = kNoOutputCap;
    bool end_when_output_cut = false;  // standard output past its cap ends the child
    std::optional<std::chrono::milliseconds> timeout;
    // Called with the child's id as soon as it runs, before any waiting.
    std::function<void(pid_t)> on_started;
};

// The step that failed, with the system's error number.
enum class ChildStep { Pipe, Start, WriteInput, Read, Wait };

struct ChildError {
    ChildStep step;
    int os_error = 0;
};

struct ChildRun {
    pid_t pid = -1;                // -1 when it never started
    std::optional<int> exit_code;  // when it exited
    std::optional<int> signal;     // when a signal ended it
    std::string standard_output;   // captured streams, up to their caps
    std::string standard_error;
    bool output_cut = false;  // more came than the cap kept
    bool error_cut = false;
    bool timed_out = false;           // the child itself was still running at the time-out
    std::optional<ChildError> error;  // the first failure; a failed write still waits for the child
};

// Starts the child, writes the input, drains the piped streams while it runs
// and reaps it; never leaves a zombie. At the time-out, or once the standard
// output passes its cap with `end_when_output_cut`, the child (its whole
// group when it leads one) is killed with SIGKILL. A child that ended while
// something it started still holds the pipes is waited for until the
// time-out, then its group is killed. The child is reaped only after that
// last signal, so its id and its group's are still its own when they are
// signalled: no process that took a freed id is ever reached. What the child
// moved out of its group (a new session, a daemon, another group) is not
// ended; at the time-out its pipes are closed on our side and the run ends.
// With a time-out the child's end is noticed as it happens (a pidfd), not by
// polling. Every child starts with no signal blocked and SIGPIPE at its
// default, whatever ours are. Blocks the calling thread until the child and
// its pipes are done.
ChildRun run_child(const ChildCommand& command);

struct StartedChild {
    pid_t pid = -1;
    // Our ends of the piped streams (close-on-exec, the caller closes them),
    // -1 for the others.
    int standard_input = -1;
    int standard_output = -1;
    int standard_error = -1;
    std::optional<ChildError> error;  // Pipe or Start; then no child runs
};

// Starts the child without waiting; the caller reaps it (wait_for_child,
// reap_if_ended or reap_in_background).
StartedChild start_child(const ChildCommand& command);

// Kills the child with SIGKILL, with its whole group when it leads one. Only
// for a child not yet reaped, whose id is still its own.
void kill_child(pid_t pid, bool own_process_group);

// Waits for the child and reaps it; its wait status, or none when the wait
// failed (errno tells why).
std::optional<int> wait_for_child(pid_t pid);

// True when the child has ended; it stays unreaped, so its id (and its
// group's) cannot be taken by another process until it is reaped.
bool child_has_ended(pid_t pid);

// Reaps the child when it has ended; true then.
bool reap_if_ended(pid_t pid);

// Reaps the child whenever it ends, on a thread of its own. False when no
// thread could be started; the child is then the caller's to reap.
bool reap_in_background(pid_t pid);

}  // namespace tarnwick
