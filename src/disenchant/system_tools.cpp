#include "disenchant/system_tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "game/game_window.hpp"

extern char** environ;

namespace tarnwick::disenchant {
namespace {

std::optional<std::string> setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Starts the program with standard input from `stdin_fd` (or inherited when
// it is negative); the child starts with no signal blocked.
Result<pid_t> start_tool(const std::string& program, int stdin_fd, int close_in_child) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    if (close_in_child >= 0) posix_spawn_file_actions_addclose(&actions, close_in_child);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string argv0 = program;
    std::vector<char*> argv{argv0.data(), nullptr};
    pid_t pid = -1;
    int started = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return make_error("cannot start " + program + ": " + os_error_text(started));
    return pid;
}

// The child's exit status; a signal that ended it counts as a failure.
Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return make_error(os_error_text(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Writes everything, retrying interrupted writes. A reader that went away
// must not end the whole program: SIGPIPE is held back on this thread and a
// pending one taken off before the mask is restored, so the write simply
// fails with EPIPE.
Result<void> write_all(int fd, std::string_view bytes) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    int failure = 0;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (failure == EPIPE) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure != 0) return make_error("cannot write to the clipboard tool: " + os_error_text(failure));
    return success();
}

Result<void> copy_with_tool(const std::string& tool, std::string_view text) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return make_error(std::string(kClipboardInputUnavailable));
    auto pid = start_tool(tool, pipe_fds[0], pipe_fds[1]);
    ::close(pipe_fds[0]);
    if (!pid.ok()) {
        ::close(pipe_fds[1]);
        return std::move(pid).take_error();
    }
    // The tool is waited for even when the write failed.
    Result<void> written = write_all(pipe_fds[1], text);
    ::close(pipe_fds[1]);
    auto status = wait_for(*pid);
    if (!written.ok()) return written;
    if (!status.ok()) return std::move(status).take_error();
    if (*status != 0) return make_error(std::string(kClipboardCopyFailed));
    return success();
}

}  // namespace

Result<void> copy_to_clipboard(const shell::AppHandle& app, std::string_view text) {
    if (auto tool = setting(kClipboardToolEnv)) return copy_with_tool(*tool, text);
    return shell::set_clipboard_text(app, text);
}

Result<void> activate_game_window() {
    if (auto tool = setting(kActivateToolEnv)) {
        auto pid = start_tool(*tool, -1, -1);
        if (!pid.ok()) return std::move(pid).take_error();
        auto status = wait_for(*pid);
        if (!status.ok()) return std::move(status).take_error();
        if (*status != 0) return make_error(std::string(kActivateFailed));
        return success();
    }
    if (!game::activate_current_game_window().ok()) return make_error(std::string(kActivateFailed));
    return success();
}

}  // namespace tarnwick::disenchant
