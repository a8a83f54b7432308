// A game-window probe that tests steer (game::WindowLookups::probe): each
// lookup takes the next answer in line, and a held answer comes only once
// the test lets the held ones go. Shared with the lookups, which run on the
// runtime's threads and may outlive the test's own frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "game/window_lookup.hpp"

namespace tarnwick::testing {

using FoundWindow = Result<std::optional<game::GameWindowStatus>>;

inline game::GameWindowStatus window_at(int32_t x) {
    return game::GameWindowStatus{true, false, x, 50, 1280, 720, "Hearthstone"};
}

struct SteeredProbe {
    struct Step {
        FoundWindow answer;
        bool held = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Step> steps;
    bool released = false;
    int calls = 0;

    void next(FoundWindow answer, bool held = false) {
        std::lock_guard lock(mutex);
        steps.push_back({std::move(answer), held});
    }
    void next(const game::GameWindowStatus& window, bool held = false) {
        next(FoundWindow(std::optional<game::GameWindowStatus>(window)), held);
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // A held lookup may reach the probe after its caller gave up waiting;
    // the test lets no later lookup take its answer first.
    void wait_for_calls(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return calls >= count; });
    }
    FoundWindow run() {
        std::unique_lock lock(mutex);
        ++calls;
        changed.notify_all();
        Step step = std::move(steps.front());
        steps.pop_front();
        if (step.held) changed.wait(lock, [this] { return released; });
        return std::move(step.answer);
    }
};

// Lookups of their own that ask the probe and wait for it at most `bound`.
inline std::shared_ptr<game::WindowLookups> steered_lookups(const std::shared_ptr<SteeredProbe>& probe,
                                                            std::chrono::milliseconds bound) {
    auto lookups = std::make_shared<game::WindowLookups>();
    lookups->bound = bound;
    lookups->probe = [probe] { return probe->run(); };
    return lookups;
}

}  // namespace tarnwick::testing
