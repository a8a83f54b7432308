// The game process as this platform shows it: a /proc walk stands in for the
// system's list of running applications, and the X server's active window for
// the frontmost application.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace scanner {

// True for a process name (as /proc/<pid>/comm holds it, cut to 15 bytes by
// the kernel) that is the game: "Hearthstone" ignoring case or "炉石传说"
// exactly, each also with ".exe" (under Wine).
bool is_game_process_name(std::string_view comm);

// The lowest id of a process of this user whose name is the game's (with the
// test-only TARNWICK_TEST_GAME_ANCESTOR set, among those descending from the
// process it names).
std::optional<pid_t> findHearthstonePid();

// The process still exists and has not ended (a zombie has ended).
bool is_process_running(pid_t pid);

// The process that owns the X server's active window (_NET_ACTIVE_WINDOW
// with its _NET_WM_PID) is `pid`; false without a display.
bool is_frontmost_process(pid_t pid);

}  // namespace scanner
