#include "base/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <memory_resource>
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

TEST(Runtime, MemoryHeavyWorkRunsOneAtATimeInTheOrderHandedOver) {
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
        spawn_memory_heavy([shared, i] {
            {
                std::lock_guard lock(shared->mutex);
                shared->most_running = std::max(shared->most_running, ++shared->running);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (kPieces - i)));
            std::lock_guard lock(shared->mutex);
            --shared->running;
            shared->order.push_back(i);
            shared->changed.notify_all();
            if (i == 2) throw std::runtime_error("memory-heavy work failed on purpose");
        });
    }
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, 10s, [&] { return shared->order.size() == kPieces; });
    EXPECT_EQ(shared->order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(shared->most_running, 1);
}

// The process's resident memory in bytes, or 0 where /proc cannot tell.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    if (!(statm >> pages >> resident)) return 0;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The calling thread's minor page faults so far.
long thread_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(Runtime, MemoryHeavyWorkHandsItsOwnMemoryBackOnceTheLaneRests) {
    if (resident_bytes() == 0) GTEST_SKIP() << "no /proc/self/statm here";
    EXPECT_EQ(&work_memory(), std::pmr::new_delete_resource());
    constexpr size_t kBlocks = 480;
    constexpr size_t kBlockBytes = 96 * 1024;
    constexpr size_t kTaken = kBlocks * kBlockBytes;
    // This thread's free memory: blocks below the size the allocator maps on
    // their own, each followed by a small block that stays, so that freed
    // they stay with the allocator for this thread's next calls.
    std::vector<void*> mine(kBlocks);
    std::vector<void*> kept;
    for (void*& block : mine) {
        block = std::malloc(kBlockBytes);
        std::memset(block, 1, kBlockBytes);
        kept.push_back(std::malloc(64));
    }
    for (void* block : mine) std::free(block);

    struct Shared {
        std::promise<size_t> done;
        std::chrono::steady_clock::time_point done_at;
    };
    auto shared = std::make_shared<Shared>();
    spawn_memory_heavy([shared] {
        std::pmr::memory_resource& memory = work_memory();
        EXPECT_NE(&memory, std::pmr::new_delete_resource());
        std::vector<void*> blocks;
        for (size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(memory.allocate(kBlockBytes));
            std::memset(blocks.back(), 1, kBlockBytes);
        }
        const size_t holding = resident_bytes();
        for (void* block : blocks) memory.deallocate(block, kBlockBytes);
        shared->done_at = std::chrono::steady_clock::now();
        shared->done.set_value(holding);
    });
    auto done = shared->done.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    const size_t holding = done.get();
    // Still held once the piece ends: the next piece would take it again at
    // no cost. It goes back only once the lane rests (told only when this
    // thread looks soon enough on a loaded machine).
    const size_t held = resident_bytes();
    if (std::chrono::steady_clock::now() - shared->done_at < kMemoryHeavyRest / 2) {
        EXPECT_GT(held + kTaken / 4, holding);
    }
    const auto deadline = std::chrono::steady_clock::now() + kMemoryHeavyRest + 10s;
    while (resident_bytes() + kTaken * 3 / 4 > holding && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(resident_bytes() + kTaken * 3 / 4, holding);

    // What this thread freed before is still its own: taking it again faults
    // in few of its pages (all of them, had the rest emptied every thread's
    // free memory).
    const long faults_before = thread_faults();
    for (void*& block : mine) {
        block = std::malloc(kBlockBytes);
        std::memset(block, 2, kBlockBytes);
    }
    const long faulted = thread_faults() - faults_before;
    const long pages = static_cast<long>(kTaken / static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_LT(faulted, pages / 10) << "of " << pages << " pages";
    for (void* block : mine) std::free(block);
    for (void* block : kept) std::free(block);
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
