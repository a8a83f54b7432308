/*
 * Gives callers a game-window answer within a time bound. Each lookup runs the probe on the
 * blocking pool while an asio timer counts down the bound. A shared PendingAnswer makes sure
 * exactly one of the two hands the caller's callback its answer. WindowLookups is shared state
 * under one mutex: the number of lookups running, caps new lookups at most_running, numbers them,
 * and keeps the last known window, which only a newer successful lookup may replace.
 * look_up_game_window wraps the callback form in a promise for callers that block.
 */
#include "game/window_lookup.hpp"

#include <asio/steady_timer.hpp>
#include <exception>
#include <future>
#include <string>
#include <utility>

#include "base/runtime.hpp"

namespace tarnwick::game {
namespace {

using Found = Result<std::optional<GameWindowStatus>>;

// The caller's answer, given once: by the lookup or by its bound, whichever
// comes first. The first drops the caller's function, so what it holds (a
// request to answer) is not kept until the other comes.
struct PendingAnswer {
    // Guards `then` between the probe's thread and the timer's handler.
    std::mutex mutex;
    LookupAnswer then;

    explicit PendingAnswer(LookupAnswer answer) : then(std::move(answer)) {}

    // Lets the timer skip reading last_known once answered; give checks again under the lock, so a
    // race still ends in a single call.
    bool waiting() {
        std::lock_guard lock(mutex);
        return static_cast<bool>(then);
    }

    void give(std::optional<GameWindowStatus> found) {
        LookupAnswer taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(then);
            // A moved-from std::function is left in an unspecified state, so it is emptied
            // explicitly for later waiting and give calls.
            then = nullptr;
        }
        // Called outside the lock, so a slow or re-entering callback does not hold the mutex.
        if (taken) taken(std::move(found));
    }
};

// Turns an exception into an error, so the blocking task always reaches the decrement of `running`
// below.
Found run_probe(const GameWindowProbe& probe) {
    try {
        return probe();
    } catch (const std::exception& e) {
        return make_error(std::string("game window lookup failed: ") + e.what());
    }
}

}  // namespace

const std::shared_ptr<WindowLookups>& program_window_lookups() {
    // Allocated and never freed, so it survives static destruction while lookups still run.
    static const auto* lookups = new std::shared_ptr<WindowLookups>(std::make_shared<WindowLookups>());
    return *lookups;
}

void look_up_game_window_then(const std::shared_ptr<WindowLookups>& lookups, LookupAnswer then) {
    uint64_t number = 0;
    {
        std::unique_lock lock(lookups->mutex);
        // At the cap no lookup starts, and the caller gets the last known window at once.
        if (lookups->running >= lookups->most_running) {
            std::optional<GameWindowStatus> known = lookups->last_known;
            lock.unlock();
            then(std::move(known));
            return;
        }
        // Numbering starts at 1, so known_by 0 means no lookup has found anything yet.
        number = ++lookups->started;
        ++lookups->running;
    }
    // Whichever comes first, the lookup's answer or the bound, answers.
    auto pending = std::make_shared<PendingAnswer>(std::move(then));
    auto bound = std::make_shared<asio::steady_timer>(runtime::task_context(), lookups->bound);
    // The error code is ignored: on expiry or cancellation alike, a caller still waiting gets the
    // last known window. The handler captures `bound` to keep the timer alive.
    bound->async_wait([lookups, pending, bound](const std::error_code&) {
        if (!pending->waiting()) return;
        std::unique_lock lock(lookups->mutex);
        std::optional<GameWindowStatus> known = lookups->last_known;
        lock.unlock();
        pending->give(std::move(known));
    });
    runtime::spawn_blocking([lookups, number, pending] {
        Found found = run_probe(lookups->probe);
        std::optional<GameWindowStatus> answer;
        {
            std::lock_guard lock(lookups->mutex);
            --lookups->running;
            // Example: lookups 3 and 4 start and 4 answers first, setting known_by to 4. When 3
            // answers late, 3 > 4 is false, so last_known keeps 4's finding, though 3's own
            // caller, if still waiting, gets 3's result.
            if (found.ok() && number > lookups->known_by) {
                lookups->known_by = number;
                lookups->last_known = *found;
            }
            // A failed lookup answers with the last known window instead.
            answer = found.ok() ? *found : lookups->last_known;
        }
        pending->give(std::move(answer));
    });
}

std::optional<GameWindowStatus> look_up_game_window(const std::shared_ptr<WindowLookups>& lookups) {
    // The promise is held by a shared_ptr because LookupAnswer must be copyable; give calls it at
    // most once, so set_value runs once.
    auto answer = std::make_shared<std::promise<std::optional<GameWindowStatus>>>();
    std::future<std::optional<GameWindowStatus>> answered = answer->get_future();
    look_up_game_window_then(
        lookups, [answer](std::optional<GameWindowStatus> found) { answer->set_value(std::move(found)); });
    return answered.get();
}

// No window maps to the all-false, zero and empty status.
GameWindowStatus get_hearthstone_status() { return look_up_game_window().value_or(not_running_status()); }

}  // namespace tarnwick::game
