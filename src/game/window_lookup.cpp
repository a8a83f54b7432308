#include "game/window_lookup.hpp"

#include <exception>
#include <future>
#include <string>
#include <utility>

#include "base/runtime.hpp"

namespace tarnwick::game {
namespace {

using Found = Result<std::optional<GameWindowStatus>>;

Found run_probe(const GameWindowProbe& probe) {
    try {
        return probe();
    } catch (const std::exception& e) {
        return make_error(std::string("game window lookup failed: ") + e.what());
    }
}

}  // namespace

const std::shared_ptr<WindowLookups>& program_window_lookups() {
    static const auto* lookups = new std::shared_ptr<WindowLookups>(std::make_shared<WindowLookups>());
    return *lookups;
}

std::optional<GameWindowStatus> look_up_game_window(const std::shared_ptr<WindowLookups>& lookups) {
    uint64_t number = 0;
    {
        std::lock_guard lock(lookups->mutex);
        if (lookups->running >= lookups->most_running) return lookups->last_known;
        number = ++lookups->started;
        ++lookups->running;
    }
    auto answer = std::make_shared<std::promise<Found>>();
    std::future<Found> answered = answer->get_future();
    runtime::spawn_blocking([lookups, number, answer] {
        Found found = run_probe(lookups->probe);
        {
            std::lock_guard lock(lookups->mutex);
            --lookups->running;
            if (found.ok() && number > lookups->known_by) {
                lookups->known_by = number;
                lookups->last_known = *found;
            }
        }
        answer->set_value(std::move(found));
    });
    if (answered.wait_for(lookups->bound) == std::future_status::ready) {
        Found found = answered.get();
        if (found.ok()) return std::move(found).value();
    }
    std::lock_guard lock(lookups->mutex);
    return lookups->last_known;
}

GameWindowStatus get_hearthstone_status() { return look_up_game_window().value_or(not_running_status()); }

}  // namespace tarnwick::game
