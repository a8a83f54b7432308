#include "lib/app.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/console.hpp"
#include "base/termination_signals.hpp"
#include "desktop_preview/preview_state.hpp"
#include "lib/app_state.hpp"
#include "lib/config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/setup.hpp"
#include "lib/tray.hpp"
#include "overlay/window_modes.hpp"
#include "scanner_runner/helper_processes.hpp"
#include "tracker/log_watcher/log_config.hpp"

namespace tarnwick {

namespace {

constexpr size_t kConfigStackBytes = 8 * 1024 * 1024;
constexpr int kPanicStatus = 101;

[[noreturn]] void panic(const std::string& message) {
    console_err(message);
    std::exit(kPanicStatus);
}

struct ContextJob {
    const std::function<shell::Context()>* build;
    std::optional<shell::Context> context;
    std::string failure;
};

void* context_thread(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        job->context = (*job->build)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

void reopen_closed_standard_streams() {
    // A closed standard stream would hand its number to the next file the
    // program opens, and console lines would then land in that file.
    int null_fd = -1;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (null_fd < 0) {
            null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd < 0) std::abort();
            if (null_fd != fd) {
                if (::dup2(null_fd, fd) < 0) std::abort();
                ::close(null_fd);
            }
            null_fd = fd;
        } else if (::dup2(null_fd, fd) < 0) {
            std::abort();
        }
    }
}

void prepare_process() {
    reopen_closed_standard_streams();
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        console_err("fatal: cannot ignore SIGPIPE");
        std::abort();
    }
    ::prctl(PR_SET_NAME, kMainThreadName, 0, 0, 0);
    // A termination signal ends the helpers as quitting does. Each leads a
    // process group of its own, which a signal to the program or to its group
    // (Ctrl-C, a closed terminal) does not reach: they would outlive it under
    // init.
    auto ending = end_on_termination_signals(scanner_runner::end_helper_processes);
    if (!ending.ok()) console_err("cannot end the helpers on a termination signal: " + ending.error());
}

Result<shell::Context> build_context_on_large_stack(const std::function<shell::Context()>& build) {
    ContextJob job{&build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStackBytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return make_error("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) return make_error("creating the generated configuration panicked: " + job.failure);
    return std::move(*job.context);
}

shell::Builder make_builder() {
    shell::Builder builder;
    // The panel-conversion plug-in: the overlay subsystem turns window "main"
    // into a floating panel through the shell's window functions.
    builder.plugins.push_back(shell::Plugin{"panel", {}});
    builder.manage(make_app_state());
    builder.manage(std::make_shared<DesktopPreviewStateLock>());
    builder.manage(std::make_shared<overlay::PanelRegistry>());
    // The link opener is part of the shell (open_url and the pages' link
    // clicks); registering it here keeps the start-up order readable.
    builder.plugins.push_back(shell::Plugin{"opener", {}});
    builder.on_menu_event = [](const shell::AppHandle& app, const std::string& id) {
        on_menu_event(app, id);
    };
    builder.on_window_event = [](const shell::WindowHandle& window, const shell::WindowEvent& event) {
        on_window_event(window, event);
    };
    builder.on_command = [](shell::CommandRequest& request) { return dispatch_command(request); };
    builder.argument_limit = argument_limit;
    builder.prepare_command = prepare_command;
    builder.setup = [](const shell::AppHandle& app) { return setup_app(app); };
    return builder;
}

void run_app() {
    // The game must write the logs the tracker reads; a failure here is not
    // start-up's concern (the tracker reports the state of the file itself).
    (void)tracker::ensure_hearthstone_log_config();
    shell::Builder builder = make_builder();
    auto context = build_context_on_large_stack(generate_context);
    if (!context.ok()) panic(context.error());
    auto code = shell::run(std::move(builder), std::move(context).value(), shell::backend_from_environment());
    if (!code.ok()) panic(code.error());
    // A helper still running (a scan waiting on the game, the observer)
    // would outlive the program under init.
    scanner_runner::end_helper_processes();
    // Detached threads still run: end without static destructors, which
    // would pull shared state out from under them.
    std::fflush(nullptr);
    std::_Exit(code.value());
}

}  // namespace tarnwick
