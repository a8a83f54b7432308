#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "base/threads.hpp"

extern char** environ;

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Without a descriptor for the child's end, the loop wakes at most this far
// apart to see whether the child ended, even while something it started
// keeps the pipes open.
constexpr std::chrono::milliseconds kPollInterval{20};
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kStandardStreams = 3;
// Reads of each pipe after the run ended: a full pipe buffer takes one.
constexpr int kFinalReads = 16;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The program to run: the path found in `search_path`, or the program as
// given; ENOENT when no folder holds it.
std::optional<std::string> resolve_program(const ChildCommand& command) {
    if (command.lookup != ProgramLookup::SearchPath || command.program.find('/') != std::string::npos)
        return command.program;
    std::string_view folders = command.search_path;
    while (!folders.empty()) {
        size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        if (!folder.empty()) {
            std::string candidate = std::string(folder) + "/" + command.program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Our environment with the command's variables set on top, or the
// command's variables alone.
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; !command.only_given_environment && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = std::any_of(command.environment.begin(), command.environment.end(),
                                    [&](const auto& variable) { return variable.first == name; });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : command.environment) entries.push_back(name + "=" + value);
    return entries;
}

// Holds SIGPIPE back on this thread while we write to a child's standard
// input: a child that stops reading must not end the whole program, so the
// write fails with EPIPE instead. A SIGPIPE raised meanwhile is taken off
// before the mask is restored.
struct PipeSignalHold {
    sigset_t pipe_signal{};
    sigset_t previous{};
    bool active = false;

    void hold() {
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        active = ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous) == 0;
    }
    ~PipeSignalHold() {
        if (!active) return;
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
};

// One captured stream: keeps up to `cap` bytes, counts the rest as cut.
struct Capture {
    int fd = -1;
    size_t cap = kNoOutputCap;
    std::string* bytes = nullptr;
    bool* cut = nullptr;
};

// Reads once from a readable stream; closes it at its end or on an error.
void read_some(Capture& stream, std::string& buffer, std::optional<ChildError>& error) {
    ssize_t n = ::read(stream.fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        if (n < 0 && !error) error = ChildError{ChildStep::Read, errno};
        close_fd(stream.fd);
        return;
    }
    size_t room = stream.cap - std::min(stream.cap, stream.bytes->size());
    size_t kept = std::min(static_cast<size_t>(n), room);
    stream.bytes->append(buffer.data(), kept);
    if (kept < static_cast<size_t>(n)) *stream.cut = true;
}

// A descriptor of the child that becomes readable when it ends (a pidfd,
// close-on-exec), or -1 when the kernel offers none. Called through
// syscall(2): the C library's declaration cannot be linked from C++ here.
int open_exit_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void set_exit(ChildRun& run, int status) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

}  // namespace

StartedChild start_child(const ChildCommand& command) {
    StartedChild started;
    std::optional<std::string> program = resolve_program(command);
    if (!program) {
        started.error = ChildError{ChildStep::Start, ENOENT};
        return started;
    }

    const std::array<ChildStream, kStandardStreams> modes{command.standard_input, command.standard_output,
                                                          command.standard_error};
    // For each stream: the child's end and ours.
    std::array<int, kStandardStreams> child_ends{-1, -1, -1};
    std::array<int, kStandardStreams> our_ends{-1, -1, -1};
    auto close_all = [&] {
        for (int& fd : child_ends) close_fd(fd);
        for (int& fd : our_ends) close_fd(fd);
    };
    for (int stream = 0; stream < kStandardStreams; ++stream) {
        if (modes[stream] != ChildStream::Pipe) continue;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            started.error = ChildError{ChildStep::Pipe, errno};
            close_all();
            return started;
        }
        // Standard input is the pipe's reading end in the child.
        bool child_reads = stream == STDIN_FILENO;
        child_ends[stream] = child_reads ? fds[0] : fds[1];
        our_ends[stream] = child_reads ? fds[1] : fds[0];
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream = 0; stream < kStandardStreams; ++stream) {
        if (modes[stream] == ChildStream::Null)
            posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                             stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        else if (modes[stream] == ChildStream::Pipe)
            posix_spawn_file_actions_adddup2(&actions, child_ends[stream], stream);
    }
    if (command.working_directory)
        posix_spawn_file_actions_addchdir_np(&actions, command.working_directory->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (command.own_process_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> argv_text{*program};
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    const bool own_environment = !command.environment.empty() || command.only_given_environment;
    if (own_environment) {
        env_text = child_environment(command);
        for (std::string& entry : env_text) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    char** env = own_environment ? envp.data() : environ;

    pid_t pid = -1;
    int rc = command.lookup == ProgramLookup::OurPath
                 ? ::posix_spawnp(&pid, program->c_str(), &actions, &attributes, argv.data(), env)
                 : ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int& fd : child_ends) close_fd(fd);
    if (rc != 0) {
        started.error = ChildError{ChildStep::Start, rc};
        close_all();
        return started;
    }
    started.pid = pid;
    started.standard_input = our_ends[STDIN_FILENO];
    started.standard_output = our_ends[STDOUT_FILENO];
    started.standard_error = our_ends[STDERR_FILENO];
    return started;
}

ChildRun run_child(const ChildCommand& command) {
    ChildRun run;
    StartedChild child = start_child(command);
    if (child.error) {
        run.error = child.error;
        return run;
    }
    run.pid = child.pid;
    if (command.on_started) command.on_started(child.pid);
    const auto start = Clock::now();

    PipeSignalHold pipe_signal_hold;
    int input_fd = child.standard_input;
    size_t input_written = 0;
    if (input_fd >= 0) {
        pipe_signal_hold.hold();
        ::fcntl(input_fd, F_SETFL, ::fcntl(input_fd, F_GETFL) | O_NONBLOCK);
        if (command.input.empty()) close_fd(input_fd);
    }
    std::array<Capture, 2> captures{
        Capture{child.standard_output, command.output_cap, &run.standard_output, &run.output_cut},
        Capture{child.standard_error, command.error_cap, &run.standard_error, &run.error_cut}};
    std::string buffer(kReadChunk, '\0');
    auto pipes_open = [&] { return input_fd >= 0 || captures[0].fd >= 0 || captures[1].fd >= 0; };

    // The child stays unreaped until the run is over: while it is a zombie
    // its id and its group's stay taken, so ending its group at the time-out
    // reaches no process that came later. Its end is seen through a
    // descriptor that becomes readable when it ends (only needed with a
    // time-out, as without one the pipes' end is waited for anyway).
    int exit_fd = command.timeout ? open_exit_descriptor(child.pid) : -1;
    // Without such a descriptor: how long to wait before looking for the
    // child's end again, from a millisecond up to kPollInterval.
    std::chrono::milliseconds exit_check{1};
    bool ended = false;
    bool waitable = true;
    for (;;) {
        if (!ended) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
                ended = info.si_pid == child.pid;
            } else if (errno != EINTR) {
                // Not ours to wait for (reaped elsewhere): its id may already
                // be another process's, so nothing is signalled.
                if (!run.error) run.error = ChildError{ChildStep::Wait, errno};
                waitable = false;
                break;
            }
        }
        if (command.end_when_output_cut && run.output_cut) {
            kill_child(child.pid, command.own_process_group);
            break;
        }
        if (ended && !pipes_open()) break;
        int wait_ms = -1;
        if (command.timeout) {
            auto left = *command.timeout -
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (left <= std::chrono::milliseconds::zero()) {
                // Only the child's own ending counts: what it left behind
                // holding the pipes is ended with its group.
                run.timed_out = !ended;
                kill_child(child.pid, command.own_process_group);
                break;
            }
            wait_ms = static_cast<int>(left.count());
            if (exit_fd < 0 && !ended) {
                // Pipes closed mostly means the child is ending: look again
                // at once, then less and less often.
                auto next = pipes_open() ? kPollInterval : exit_check;
                if (!pipes_open()) exit_check = std::min(exit_check * 2, kPollInterval);
                wait_ms = std::min(wait_ms, static_cast<int>(next.count()));
            }
        } else if (!pipes_open()) {
            break;  // the wait below blocks until the child ends
        }

        std::array<pollfd, 4> fds{pollfd{captures[0].fd, POLLIN, 0}, pollfd{captures[1].fd, POLLIN, 0},
                                  pollfd{input_fd, POLLOUT, 0}, pollfd{ended ? -1 : exit_fd, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), wait_ms) < 0) {
            if (errno == EINTR) continue;
            if (!run.error) run.error = ChildError{ChildStep::Read, errno};
            kill_child(child.pid, command.own_process_group);
            break;
        }
        for (size_t i = 0; i < captures.size(); ++i)
            if (captures[i].fd >= 0 && fds[i].revents != 0) read_some(captures[i], buffer, run.error);
        if (input_fd >= 0 && fds[2].revents != 0) {
            std::string_view rest = std::string_view(command.input).substr(input_written);
            ssize_t n = ::write(input_fd, rest.data(), rest.size());
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                if (!run.error) run.error = ChildError{ChildStep::WriteInput, errno};
                close_fd(input_fd);
            } else if (n > 0) {
                input_written += static_cast<size_t>(n);
                if (input_written == command.input.size()) close_fd(input_fd);
            }
        }
    }

    close_fd(input_fd);
    close_fd(exit_fd);
    std::optional<int> status;  // none when the wait failed
    if (waitable) {
        status = wait_for_child(child.pid);
        if (!status && !run.error) run.error = ChildError{ChildStep::Wait, errno};
    }
    // What the child wrote before it ended is still taken, without waiting
    // for anyone else who might hold the pipes; a bounded number of reads, as
    // such a holder may keep writing.
    for (Capture& capture : captures) {
        for (int read = 0; read < kFinalReads && capture.fd >= 0; ++read) {
            pollfd ready{capture.fd, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0 || ready.revents == 0) break;
            read_some(capture, buffer, run.error);
        }
    }
    for (Capture& capture : captures) close_fd(capture.fd);
    if (status) set_exit(run, *status);
    return run;
}

void kill_child(pid_t pid, bool own_process_group) {
    if (own_process_group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

std::optional<int> wait_for_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

bool child_has_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool reap_if_ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

bool reap_in_background(pid_t pid) {
    return spawn_detached([pid] { (void)wait_for_child(pid); }).ok();
}

}  // namespace tarnwick
