/*
 * Finds the game's desktop launcher and uses it to start the game, then waits for the game window.
 * find_launcher tries the sources in a fixed order: the environment variable, then the system and
 * home bundles, then the bundle path that osascript reports. The first executable that passes
 * usable_launcher wins. run_game_launcher checks for the window before and after that search, then
 * starts the launcher with its output discarded, and polls for the window a fixed number of times
 * while making sure the launcher is reaped.
 */
#include "game/launcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/child_process.hpp"
#include "base/utf8.hpp"
#include "game/game_window.hpp"
#include "game/process.hpp"

namespace tarnwick::game {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBundleExecutable = "Contents/MacOS/Battle.net";
constexpr const char* kSystemBundle = "/Applications/Battle.net.app";
constexpr const char* kUserBundle = "Applications/Battle.net.app";
constexpr const char* kOsascript = "/usr/bin/osascript";
constexpr const char* kLocateScript = "POSIX path of (path to application id \"net.battle.app\")";

// Only an absolute path to a regular file that may be run: a relative path
// would depend on the program's working folder, which no one chose.
bool usable_launcher(const fs::path& path) {
    if (!path.is_absolute()) return false;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts; a folder or a missing path
    // fails here before the execute check.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// Strips the line end that osascript prints after the path, and any other ASCII white space,
// before the bundle's executable is appended.
std::string_view trim(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// No caching: each call runs pgrep and lists the windows afresh.
bool game_window_present() { return current_game_window().has_value(); }

Result<pid_t> start_launcher(const fs::path& launcher) {
    ChildCommand command;
    command.program = launcher.string();
    // The launch argument is passed as one argument, spaces included, not split into words.
    command.args = {kLaunchArgument};
    command.standard_output = ChildStream::Null;
    command.standard_error = ChildStream::Null;
    StartedChild child = start_child(command);
    if (child.error)
        return make_error(std::string(kLauncherStartFailed) + std::strerror(child.error->os_error));
    return child.pid;
}

}  // namespace

Result<fs::path> find_launcher() {
    // A set but unusable variable ends the search with the not-found error; it does not fall back
    // to the usual places. An empty value counts as unset.
    const char* configured = std::getenv(kLauncherEnv);
    if (configured != nullptr && *configured != '\0') {
        fs::path path(configured);
        if (usable_launcher(path)) return path;
        return make_error(kLauncherMissing);
    }
    std::vector<fs::path> bundles{kSystemBundle};
    const char* home = std::getenv("HOME");
    // HOME is skipped when it is not valid UTF-8.
    if (home != nullptr && is_valid_utf8(home, std::strlen(home)))
        bundles.push_back(fs::path(home) / kUserBundle);
    for (const fs::path& bundle : bundles) {
        fs::path executable = bundle / kBundleExecutable;
        if (usable_launcher(executable)) return executable;
    }
    auto located = run_program(kOsascript, {"-e", kLocateScript});
    // A non-zero exit, for example when no application has that id, skips this source; the output
    // is decoded lossily and trimmed before the executable is appended.
    if (located.ok() && located->exit_status == 0) {
        fs::path executable =
            fs::path(std::string(trim(utf8_lossy(located->standard_output)))) / kBundleExecutable;
        if (usable_launcher(executable)) return executable;
    }
    return make_error(kLauncherMissing);
}

Result<bool> run_game_launcher(const LaunchWait& wait) {
    if (game_window_present()) return true;
    fs::path launcher = TRY(find_launcher());
    // Checked again because the search, osascript above all, may take a while, and the game may
    // have appeared meanwhile; this avoids starting the launcher for a game already there.
    if (game_window_present()) return true;
    pid_t pid = TRY(start_launcher(launcher));

    // The launcher may run for as long as it likes; whenever it ends, a
    // waiter collects it so it never lingers as a zombie.
    bool waiter = reap_in_background(pid);
    bool reaped = false;
    // The first check comes only after one pause; with the defaults, 60 checks of 1000 ms, this
    // waits about 60 s plus the time each check takes.
    for (int check = 0; check < wait.checks; ++check) {
        std::this_thread::sleep_for(wait.pause);
        // Without a waiter thread the checks collect the launcher themselves.
        if (!waiter && !reaped) reaped = reap_if_ended(pid);
        if (game_window_present()) return true;
    }
    return make_error(kGameDidNotStart);
}

}  // namespace tarnwick::game
