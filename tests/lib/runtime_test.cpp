/*
 * Tests the task runtime. spawn runs a task off the test thread, run_blocking returns a job's
 * value or rethrows its exception to the task that waits on it, spawn_blocking runs jobs that may
 * sleep, and task_context drives asio timers. Each test passes results back through a promise or
 * atomics and waits with a bound, so a stuck pool fails the test instead of hanging it.
 */
#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace tarnwick::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, TasksRunOnPoolThreadsAndWaitForBlockingWork) {
    std::promise<std::pair<std::thread::id, int>> result;
    spawn([&] {
        // The 41 comes back from the blocking pool and the task adds 1, so 42 shows the value
        // reached the waiting task.
        int value = run_blocking([] { return 41; }) + 1;
        result.set_value({std::this_thread::get_id(), value});
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto [thread, value] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(value, 42);
}

TEST(Runtime, LongBlockingWorkDoesNotHoldUpOtherWork) {
    // More slow jobs at once than the machine has cores: the blocking pool
    // grows, so all of them run side by side.
    const int jobs = static_cast<int>(std::thread::hardware_concurrency()) + 4;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    for (int i = 0; i < jobs; ++i) {
        spawn_blocking([&] {
            int now = ++running;
            // Raises most to now unless another job already stored a higher count; a failed
            // compare_exchange_weak reloads seen and the loop checks again.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(200ms);
            --running;
            ++done;
        });
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done < jobs && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done.load(), jobs);
    // most reaches jobs only if every job was sleeping at the same moment, so no job queued behind
    // another.
    EXPECT_EQ(most.load(), jobs);
}

TEST(Runtime, AFailingTaskLeavesThePoolWorkingAndErrorsReachTheWaiter) {
    // Nothing waits on this task, so its exception has no receiver; the later task and the timer
    // show the pool still runs.
    spawn([] { throw std::runtime_error("task failed on purpose"); });
    std::promise<std::string> caught;
    spawn([&] {
        try {
            run_blocking([]() -> int { throw std::runtime_error("blocking failed"); });
            caught.set_value("no error");
        } catch (const std::exception& e) {
            caught.set_value(e.what());
        }
    });
    auto future = caught.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), "blocking failed");

    std::promise<void> fired;
    // A timer firing on task_context after both failures shows the context still runs handlers.
    asio::steady_timer timer(task_context(), 20ms);
    timer.async_wait([&](const std::error_code&) { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace tarnwick::runtime
