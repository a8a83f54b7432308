// The hand-hover observer: while the game runs, one scanner-helper child in
// observe mode prints an observation about every 0.1 s (the scene, the
// focus, the format, the selected deck and the card the game shows
// enlarged). Each observation updates the latest-hover slot that the cursor
// loop sends to the page, and the selected-deck state. The observer reports
// nothing: when something fails it clears what it feeds and tries later.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "overlay/hud_state.hpp"
#include "scanner_runner/replies.hpp"
#include "shell/shell.hpp"

namespace tarnwick::overlay {

// One observation line as the main program reads it: every member may be
// missing (and takes the default below); members it does not know are
// skipped; a repeated member, a value of the wrong type or anything after
// the object makes the line unreadable.
struct GameObservation {
    uint32_t scene_mode = 0;
    bool transitioning = false;
    bool game_focused = false;
    std::string format;
    std::optional<scanner_runner::ActiveDeckRaw> selected_deck;
    std::optional<NativeHandHover> hover;
};

// An observation line is at most this long; a longer one is unreadable.
inline constexpr size_t kMaxObservationLineBytes = 1024 * 1024;

Result<GameObservation> parse_game_observation(std::string_view line);

// The observer's clock: one turn a second, starts at least 30 s apart unless
// the restart flag is raised, a run stopped after more than 12 s of silence,
// and a wait for observations of at most 250 ms.
struct ObserverTiming {
    std::chrono::milliseconds turn{1000};
    std::chrono::milliseconds restart_gap{30000};
    std::chrono::milliseconds silence{12000};
    std::chrono::milliseconds receive_wait{250};
};

// The observer thread's body. Returns only when the scanner helper cannot be
// found; otherwise runs until the process ends. The helper child it keeps
// leads a process group, which is killed whole when its run stops (the
// helper's own end included) and when the program quits, restarts or ends on
// a termination signal. Tests end an observer with `stop`: it stops its run,
// however fast the helper writes, and returns within a turn.
void run_hand_hover_observer(const shell::AppHandle& app, const ObserverTiming& timing = {},
                             const std::atomic<bool>* stop = nullptr);

}  // namespace tarnwick::overlay
