#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarnwick::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, TasksAndBlockingWorkRunOnPoolThreads) {
    std::promise<std::pair<std::thread::id, int>> result;
    spawn([&] { spawn_blocking([&] { result.set_value({std::this_thread::get_id(), 42}); }); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto [thread, value] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(value, 42);
}

TEST(Runtime, LongBlockingWorkDoesNotHoldUpOtherWork) {
    // More blocking jobs at once than the machine has cores, each waiting
    // until all of them have started: only a pool that grows lets every one
    // of them through. Waiting for the others, not for a fixed time, keeps a
    // slow machine from passing jobs one after another for side by side.
    const int jobs = static_cast<int>(std::thread::hardware_concurrency()) + 4;
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int met_all = 0;
        int done = 0;
    };
    auto shared = std::make_shared<Shared>();
    for (int i = 0; i < jobs; ++i) {
        spawn_blocking([shared, jobs] {
            std::unique_lock lock(shared->mutex);
            ++shared->started;
            shared->changed.notify_all();
            if (shared->changed.wait_for(lock, 10s, [&] { return shared->started == jobs; }))
                ++shared->met_all;
            ++shared->done;
            shared->changed.notify_all();
        });
    }
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, 15s, [&] { return shared->done == jobs; });
    EXPECT_EQ(shared->done, jobs);
    EXPECT_EQ(shared->met_all, jobs);
}

TEST(Runtime, WorkHandedOverInOrderRunsOneAtATimeInThatOrder) {
    // The first pieces wait longest: on a pool they would end last. A piece
    // that throws holds up none of the ones after it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> order;
        int running = 0;
        int most_running = 0;
    };
    auto shared = std::make_shared<Shared>();
    constexpr int kPieces = 6;
    for (int i = 0; i < kPieces; ++i) {
        spawn_in_order([shared, i] {
            {
                std::lock_guard lock(shared->mutex);
                shared->most_running = std::max(shared->most_running, ++shared->running);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (kPieces - i)));
            std::lock_guard lock(shared->mutex);
            --shared->running;
            shared->order.push_back(i);
            shared->changed.notify_all();
            if (i == 2) throw std::runtime_error("work in order failed on purpose");
        });
    }
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, 10s, [&] { return shared->order.size() == kPieces; });
    EXPECT_EQ(shared->order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(shared->most_running, 1);
}

TEST(Runtime, FailingWorkLeavesBothPoolsWorking) {
    spawn([] { throw std::runtime_error("task failed on purpose"); });
    spawn_blocking([] { throw std::runtime_error("blocking work failed on purpose"); });
    std::promise<void> blocking_ran;
    spawn_blocking([&] { blocking_ran.set_value(); });
    EXPECT_EQ(blocking_ran.get_future().wait_for(5s), std::future_status::ready);

    std::promise<void> fired;
    asio::steady_timer timer(task_context(), 20ms);
    timer.async_wait([&](const std::error_code&) { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace tarnwick::runtime
