#include "game/window_lookup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "game/steered_window_probe.hpp"

namespace tarnwick::game {
namespace {

using testing::SteeredProbe;
using testing::window_at;

class WindowLookup : public ::testing::Test {
protected:
    void TearDown() override { probe->release(); }

    // Waits until the lookups that were held have all ended.
    void wait_for_the_held() {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(lookups->mutex);
                if (lookups->running == 0) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the released lookups never ended";
    }

    std::shared_ptr<SteeredProbe> probe = std::make_shared<SteeredProbe>();
    std::shared_ptr<WindowLookups> lookups = testing::steered_lookups(probe, std::chrono::milliseconds(300));
};

TEST_F(WindowLookup, AnswersInTimeOrGoesOnWithTheNewestAnswerFound) {
    probe->next(make_error("pgrep did not end within 3000 ms"));
    EXPECT_EQ(look_up_game_window(lookups), std::nullopt) << "nothing known before any lookup answered";

    probe->next(window_at(100));
    EXPECT_EQ(look_up_game_window(lookups), window_at(100));

    // pgrep could not answer: that says nothing of the game.
    probe->next(make_error("pgrep did not end within 3000 ms"));
    EXPECT_EQ(look_up_game_window(lookups), window_at(100));

    // A lookup that does not answer within the bound is not waited for: the
    // call comes back while it is still held.
    probe->next(window_at(200), true);
    EXPECT_EQ(look_up_game_window(lookups), window_at(100));
    probe->wait_for_calls(4);

    // A lookup started after it answers; the held one's late answer, older,
    // must not replace it.
    probe->next(window_at(300));
    EXPECT_EQ(look_up_game_window(lookups), window_at(300));
    probe->release();
    wait_for_the_held();
    probe->next(make_error("pgrep exited with status 2"));
    EXPECT_EQ(look_up_game_window(lookups), window_at(300));

    // "No game" is an answer too, and is what is known from then on.
    probe->next(std::optional<GameWindowStatus>());
    EXPECT_EQ(look_up_game_window(lookups), std::nullopt);
    probe->next(make_error("pgrep was ended by a signal"));
    EXPECT_EQ(look_up_game_window(lookups), std::nullopt);
}

TEST_F(WindowLookup, ALateAnswerIsKeptForLaterCallersWhenNothingNewerCame) {
    probe->next(window_at(100));
    ASSERT_EQ(look_up_game_window(lookups), window_at(100));
    probe->next(window_at(200), true);
    EXPECT_EQ(look_up_game_window(lookups), window_at(100));
    probe->wait_for_calls(2);
    probe->release();
    wait_for_the_held();
    probe->next(make_error("pgrep did not end within 3000 ms"));
    EXPECT_EQ(look_up_game_window(lookups), window_at(200));
}

TEST_F(WindowLookup, LookupsThatNeverAnswerTakeNoMoreThanTheirShare) {
    lookups->most_running = 2;
    probe->next(window_at(100));
    ASSERT_EQ(look_up_game_window(lookups), window_at(100));
    for (int i = 0; i < 2; ++i) {
        probe->next(window_at(200 + i), true);
        EXPECT_EQ(look_up_game_window(lookups), window_at(100));
        probe->wait_for_calls(2 + i);
    }
    // Both still hold their thread: no third lookup starts, the last known
    // place is answered without one.
    EXPECT_EQ(look_up_game_window(lookups), window_at(100));
    {
        std::lock_guard lock(probe->mutex);
        EXPECT_EQ(probe->calls, 3);
    }
    probe->release();
    wait_for_the_held();
    probe->next(window_at(400));
    EXPECT_EQ(look_up_game_window(lookups), window_at(400)) << "lookups start again once those ended";
}

}  // namespace
}  // namespace tarnwick::game
