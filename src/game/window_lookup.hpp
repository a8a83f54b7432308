// Looking the game window up for a caller that must answer in time: the
// placing of window "main" and the status command. A lookup runs pgrep and
// lists the windows, which on a busy machine, or beside a process stuck in
// the kernel, can take far longer than a window placement may wait.
//
// So each lookup runs on the runtime's blocking pool, beside any other, and
// its caller is answered as soon as it answers, or at the bound. When it has
// not answered by then (or could not answer at all), the caller goes on with
// the window's last known place: what the newest lookup to answer found. A
// lookup that answers late still leaves what it found for later callers,
// unless a lookup started after it has answered already.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "game/game_window.hpp"

namespace tarnwick::game {

// One lookup, as probe_game_window (the program's) answers.
using GameWindowProbe = std::function<Result<std::optional<GameWindowStatus>>()>;

// Long enough for pgrep on a loaded machine, short enough that the page's
// next poll (every 1.5 s, never two at once) is not held up much longer.
inline constexpr std::chrono::milliseconds kWindowLookupBound{2000};
// Lookups that never answer would otherwise take a thread each, one per poll.
inline constexpr size_t kMostLookupsRunning = 4;

// The lookups of one program and what they found. Tests make their own with
// a probe and a bound of theirs.
struct WindowLookups {
    GameWindowProbe probe = probe_game_window;
    std::chrono::milliseconds bound = kWindowLookupBound;
    size_t most_running = kMostLookupsRunning;

    std::mutex mutex;
    uint64_t started = 0;   // lookups started so far; each is numbered in that order
    uint64_t known_by = 0;  // the number of the lookup that found `last_known`, 0 for none yet
    std::optional<GameWindowStatus> last_known;
    size_t running = 0;
};

// The program's lookups, with its probe; never destroyed, as lookups that
// never answer keep using it.
const std::shared_ptr<WindowLookups>& program_window_lookups();

// What a lookup found, handed to its caller.
using LookupAnswer = std::function<void(std::optional<GameWindowStatus>)>;

// Starts a lookup and returns at once; `then` is called once with the game
// window as the lookup finds it within the bound, otherwise with its last
// known place (none when no lookup has found a window yet). It is called on
// the lookup's own thread as soon as the lookup answers, so a healthy lookup
// costs its caller no further hand-over; at the bound, on a task thread. With
// as many lookups running as allowed, none is started and `then` is called
// at once, on the calling thread, with the last known place.
void look_up_game_window_then(const std::shared_ptr<WindowLookups>& lookups, LookupAnswer then);

// The same, for a caller that waits: blocks the calling thread for at most
// about the bound and answers what `then` would be given.
std::optional<GameWindowStatus> look_up_game_window(
    const std::shared_ptr<WindowLookups>& lookups = program_window_lookups());

// The status command's answer: the game window as look_up_game_window finds
// it, or the not-running status.
GameWindowStatus get_hearthstone_status();

}  // namespace tarnwick::game
