#include "overlay/placement.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

namespace tarnwick::overlay {
namespace {

// Turns taken so far (the last one's number), and the newest turn that has
// placed "main". Both only grow.
std::atomic<uint64_t> turns_taken{0};
std::atomic<uint64_t> newest_placed{0};

// True, and the turn counts as placed, when no later turn has placed "main".
bool claim(uint64_t turn) {
    uint64_t placed = newest_placed.load();
    while (placed < turn) {
        if (newest_placed.compare_exchange_weak(placed, turn)) return true;
    }
    return false;
}

void answer(const shell::Responder& reply, const Result<game::GameWindowStatus>& result) {
    if (result.ok())
        reply.resolve(shell::Json(game::game_status_json(*result)));
    else
        reply.reject(result.error());
}

}  // namespace

Result<game::GameWindowStatus> status_or_not_running(const GameWindow& game) {
    if (!game) return make_error(kGameNotRunning);
    return *game;
}

void place_in_turn(const shell::AppHandle& app, const shell::Responder& reply, Placement placement,
                   const std::shared_ptr<game::WindowLookups>& lookups) {
    const uint64_t turn = ++turns_taken;
    // Answered on the lookup's thread, straight back to the main loop.
    game::look_up_game_window_then(
        lookups, [app, reply, placement = std::move(placement), turn](GameWindow game) mutable {
            auto posted = shell::post_to_main(
                app, [reply, placement = std::move(placement), game = std::move(game), turn] {
                    try {
                        answer(reply, claim(turn) ? placement.place(game) : placement.answer_only(game));
                    } catch (const std::exception& e) {
                        // The request is answered all the same, and the loop lives on.
                        reply.reject(std::string("placing the window failed: ") + e.what());
                    }
                });
            if (!posted.ok()) reply.reject(posted.error());
        });
}

}  // namespace tarnwick::overlay
