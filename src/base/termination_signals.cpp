#include "base/termination_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "base/os_error.hpp"
#include "base/threads.hpp"

namespace tarnwick {
namespace {

constexpr std::array<int, 3> kTerminationSignals{SIGTERM, SIGINT, SIGHUP};
// A process's status when a signal ends it, as shells report it.
constexpr int kSignalStatusBase = 128;

// Set before any handler is installed and never changed after.
int signal_pipe_write = -1;
pid_t handling_process = 0;

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
}

// Async-signal-safe: getpid, sigaction, raise and write only.
void on_termination_signal(int signal_number) {
    const int saved_errno = errno;
    if (::getpid() != handling_process) {
        // A child forked by a library that has not yet run its program: it
        // ends as the signal would end it, and leaves our pipe alone.
        set_action(signal_number, SIG_DFL);
        ::raise(signal_number);  // delivered once this handler returns
    } else {
        const unsigned char number = static_cast<unsigned char>(signal_number);
        // A full pipe already holds a signal the thread has yet to take.
        (void)!::write(signal_pipe_write, &number, 1);
    }
    errno = saved_errno;
}

[[noreturn]] void end_by_signal(int signal_number) {
    std::fflush(nullptr);
    set_action(signal_number, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    // Not reached: the default action of these signals ends the process.
    ::_exit(kSignalStatusBase + signal_number);
}

void wait_for_termination(int read_end, const std::function<void()>& last_steps) {
    unsigned char number = 0;
    for (;;) {
        ssize_t n = ::read(read_end, &number, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;  // the write end is never closed; nothing left to wait for
    }
    try {
        last_steps();
    } catch (...) {
        // The process ends all the same.
    }
    end_by_signal(number);
}

}  // namespace

Result<void> end_on_termination_signals(std::function<void()> last_steps) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    auto started = spawn_detached([read_end = fds[0], last_steps = std::move(last_steps)] {
        wait_for_termination(read_end, last_steps);
    });
    if (!started.ok()) {
        ::close(fds[0]);
        ::close(fds[1]);
        return started;
    }
    signal_pipe_write = fds[1];
    handling_process = ::getpid();
    for (int signal_number : kTerminationSignals) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN) continue;
        set_action(signal_number, on_termination_signal);
    }
    return success();
}

}  // namespace tarnwick
