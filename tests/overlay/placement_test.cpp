// Placements of window "main" in turn, on the headless backend's window
// records, with game lookups the test steers: the test thread is the test
// application's main loop, and runs what the placements post there.
#include "overlay/placement.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "game/steered_window_probe.hpp"
#include "lib/command_test_support.hpp"
#include "overlay/hud_state.hpp"
#include "overlay/window_modes.hpp"
#include "support/x_session.hpp"

namespace tarnwick::overlay {
namespace {

using testing::Json;
using testing::SteeredProbe;
using testing::window_at;

// Every answer a request got.
struct Answers {
    std::mutex mutex;
    std::vector<Json> given;
};

class Placement : public ::testing::Test {
protected:
    void SetUp() override {
        reset_hud_state();
        BATTLE_OVERLAY_ACTIVE.store(false);
        main = *shell::get_window(app, "main");
    }
    void TearDown() override { probe->release(); }

    // Asks for the gem (`expanded` false) or the dashboard over the game.
    std::shared_ptr<Answers> align(bool expanded) {
        auto answers = std::make_shared<Answers>();
        shell::Responder reply([answers](bool ok, Json value) {
            std::lock_guard lock(answers->mutex);
            answers->given.push_back(Json{{ok ? "ok" : "error", std::move(value)}});
        });
        place_in_turn(
            app, reply,
            {[this, expanded](const GameWindow& game) { return align_overlay_to_game(app, expanded, game); },
             status_or_not_running},
            lookups);
        return answers;
    }
    // Runs the main loop's work until the request has its answer.
    Json answer_of(const std::shared_ptr<Answers>& answers) {
        bool answered = testing::wait_until([&] {
            shell::run_pending_main_tasks(app);
            std::lock_guard lock(answers->mutex);
            return !answers->given.empty();
        });
        shell::run_pending_main_tasks(app);
        std::lock_guard lock(answers->mutex);
        if (!answered) return Json("no answer");
        EXPECT_EQ(answers->given.size(), 1u) << "answered once";
        return answers->given.front();
    }
    Json status_of(int32_t x) { return Json{{"ok", game::game_status_json(window_at(x))}}; }
    bool shows_dashboard_over(int32_t x) {
        auto size = shell::inner_size(main);
        auto place = shell::outer_position(main);
        return size->width == 920 && place->x == x + (1280 - 920) / 2 && !in_overlay_mode(main);
    }
    bool shows_gem_beside(int32_t x) {
        auto size = shell::inner_size(main);
        auto place = shell::outer_position(main);
        return size->width == 68 && place->x == x + 1280 - 68 - 18 && in_overlay_mode(main);
    }

    shell::AppHandle app = testing::make_program_test_app();
    shell::WindowHandle main;
    std::shared_ptr<SteeredProbe> probe = std::make_shared<SteeredProbe>();
    // Long enough that a held lookup answers late rather than not at all.
    std::shared_ptr<game::WindowLookups> lookups = testing::steered_lookups(probe, std::chrono::seconds(30));
};

TEST_F(Placement, AFoldWhoseLookupAnswersLateNeverUndoesAnUnfoldAskedAfterIt) {
    // The gem's poll asks first; its lookup is slow.
    probe->next(window_at(100), true);
    auto fold = align(false);
    probe->wait_for_calls(1);
    // The player unfolds: that lookup answers at once, and is not held up.
    probe->next(window_at(100));
    auto unfold = align(true);
    EXPECT_EQ(answer_of(unfold), status_of(100));
    EXPECT_TRUE(shows_dashboard_over(100));

    // The poll's answer comes now: it is answered, and "main" stays as the
    // unfold left it.
    probe->release();
    EXPECT_EQ(answer_of(fold), status_of(100));
    EXPECT_TRUE(shows_dashboard_over(100));
}

TEST_F(Placement, PlacementsWhoseLookupsAnswerInOrderAreAllMade) {
    probe->next(window_at(100));
    EXPECT_EQ(answer_of(align(true)), status_of(100));
    EXPECT_TRUE(shows_dashboard_over(100));
    probe->next(window_at(300));
    EXPECT_EQ(answer_of(align(false)), status_of(300));
    EXPECT_TRUE(shows_gem_beside(300));
}

TEST_F(Placement, ALookupThatNeverAnswersPlacesAtTheLastKnownPlaceAndHoldsUpNothing) {
    lookups->bound = std::chrono::milliseconds(300);
    probe->next(window_at(100));
    EXPECT_EQ(answer_of(align(true)), status_of(100));

    // This fold's lookup never answers: past the bound the gem goes beside
    // the game's last known place.
    probe->next(window_at(500), true);
    EXPECT_EQ(answer_of(align(false)), status_of(100));
    EXPECT_TRUE(shows_gem_beside(100));
    probe->wait_for_calls(2);

    // A newer placement looks again and is placed where the game is now.
    probe->next(window_at(300));
    EXPECT_EQ(answer_of(align(true)), status_of(300));
    EXPECT_TRUE(shows_dashboard_over(300));

    // Without any game known the fold answers as the command does for no
    // game, after placing the gem at the screen's corner.
    probe->next(std::optional<game::GameWindowStatus>());
    EXPECT_EQ(answer_of(align(false)), (Json{{"error", kGameNotRunning}}));
    EXPECT_EQ(shell::inner_size(main)->width, 68);
}

}  // namespace
}  // namespace tarnwick::overlay
