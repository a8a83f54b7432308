// Restarting the program: the new image is started with execv, so it keeps
// the process id and nothing of this process survives but its descriptors
// without close-on-exec.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "base/console.hpp"
#include "shell/core.hpp"

namespace tarnwick::shell {
namespace {

constexpr int kRelaunchFailedStatus = 1;

struct RestartState {
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
    std::optional<std::filesystem::path> pending;  // set when the loop's exit is a restart
};

RestartState& restart_state() {
    static auto* state = new RestartState();  // never destroyed: threads may still use it at exit
    return *state;
}

// The arguments this process was started with, after the program name.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

[[noreturn]] void relaunch(const std::filesystem::path& executable) {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(restart_state().mutex);
        hooks.swap(restart_state().hooks);
    }
    for (auto& hook : hooks) {
        try {
            hook();
        } catch (...) {
            // A hook that fails must not stop the restart the installer has
            // already committed to.
        }
    }
    std::vector<std::string> args = own_arguments();
    std::vector<char*> argv;
    std::string program = executable.string();
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    console_err("failed to restart from " + program + ": " + std::strerror(errno));
    std::fflush(nullptr);
    std::_Exit(kRelaunchFailedStatus);
}

}  // namespace

void add_restart_hook(std::function<void()> hook) {
    std::lock_guard lock(restart_state().mutex);
    restart_state().hooks.push_back(std::move(hook));
}

void restart(const AppHandle& app, const std::filesystem::path& executable) {
    if (on_main_thread()) {
        exit_cleanup(app);
        relaunch(executable);
    }
    {
        std::lock_guard lock(restart_state().mutex);
        restart_state().pending = executable;
    }
    // When the loop is already gone nobody would relaunch: do it here.
    if (!request_exit(app, 0).ok()) relaunch(executable);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void relaunch_if_requested() {
    std::optional<std::filesystem::path> pending;
    {
        std::lock_guard lock(restart_state().mutex);
        pending = restart_state().pending;
    }
    if (pending) relaunch(*pending);
}

}  // namespace tarnwick::shell
