/*
 * Keeps one mutex-guarded list of the helper process groups that are still alive. Runs add groups
 * to it and remove them, and the restart hook kills them all. The ending flag, set under the same
 * lock, makes every later note kill its group at once.
 */
#include "scanner_runner/helper_processes.hpp"

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "shell/shell.hpp"

namespace tarnwick::scanner_runner {
namespace {

struct HelperGroups {
    std::mutex mutex;
    std::vector<pid_t> groups;
    bool ending = false;
};

HelperGroups& helper_groups() {
    static auto* groups = new HelperGroups();  // never destroyed: detached threads may note at exit
    return *groups;
}

}  // namespace

void note_helper_group(pid_t group) {
    static std::once_flag hook_added;
    // call_once registers the hook a single time, even when the first notes come from several
    // threads.
    std::call_once(hook_added, [] { shell::add_restart_hook(end_helper_processes); });
    HelperGroups& state = helper_groups();
    std::lock_guard lock(state.mutex);
    // The flag is checked under the lock that end_helper_processes holds while it kills. A group
    // therefore cannot be added after that sweep and then missed.
    if (state.ending) {
        ::kill(-group, SIGKILL);
        return;
    }
    state.groups.push_back(group);
}

void end_helper_group(pid_t group) {
    HelperGroups& state = helper_groups();
    std::lock_guard lock(state.mutex);
    ::kill(-group, SIGKILL);
    auto found = std::find(state.groups.begin(), state.groups.end(), group);
    if (found != state.groups.end()) state.groups.erase(found);
}

void end_helper_processes() {
    HelperGroups& state = helper_groups();
    std::lock_guard lock(state.mutex);
    state.ending = true;
    for (pid_t group : state.groups) ::kill(-group, SIGKILL);
}

}  // namespace tarnwick::scanner_runner
