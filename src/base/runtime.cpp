#include "base/runtime.hpp"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/console.hpp"
#include "base/threads.hpp"
#include "base/work_arena.hpp"

namespace tarnwick::runtime {
namespace {

struct TaskPool {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};

    explicit TaskPool(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            auto started = spawn_detached([this] { run(); });
            if (!started.ok()) console_err("[Runtime] Failed to start a task thread: " + started.error());
        }
    }

    void run() {
        // A task that throws must not take the pool thread with it.
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& e) {
                console_err(std::string("[Runtime] task failed: ") + e.what());
            } catch (...) {
                console_err("[Runtime] task failed");
            }
        }
    }
};

// Blocking work can take a minute (a helper's authorization run), so the pool
// grows up to a limit instead of queueing behind a fixed few threads; idle
// threads end after a while.
struct BlockingPool {
    static constexpr size_t kMaxThreads = 64;
    static constexpr auto kIdleTimeout = std::chrono::seconds(10);

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    size_t threads = 0;
    size_t idle = 0;

    void submit(std::function<void()> work) {
        std::unique_lock lock(mutex);
        jobs.push_back(std::move(work));
        if (idle >= jobs.size()) {
            ready.notify_one();
            return;
        }
        if (threads >= kMaxThreads) return;  // a busy thread picks it up when done
        ++threads;
        lock.unlock();
        auto started = spawn_detached([this] { worker(); });
        if (!started.ok()) {
            console_err("[Runtime] Failed to start a blocking thread: " + started.error());
            std::lock_guard relock(mutex);
            --threads;
        }
    }

    void worker() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            bool woke = ready.wait_for(lock, kIdleTimeout, [this] { return !jobs.empty(); });
            --idle;
            if (!woke) {
                --threads;
                return;
            }
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                console_err(std::string("[Runtime] blocking work failed: ") + e.what());
            } catch (...) {
                console_err("[Runtime] blocking work failed");
            }
            lock.lock();
        }
    }
};

// Never destroyed: detached threads may still use them while the process ends.
TaskPool& task_pool() {
    static TaskPool* pool = new TaskPool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

BlockingPool& blocking_pool() {
    static BlockingPool* pool = new BlockingPool();
    return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { asio::post(task_pool().io, std::move(task)); }

void spawn_blocking(std::function<void()> work) { blocking_pool().submit(std::move(work)); }

asio::io_context& task_context() { return task_pool().io; }

namespace {

// One thread for work that takes much memory for a moment, the wait after
// its last piece, and the pages its pieces take; all touched only on that
// thread.
struct MemoryHeavyLane {
    TaskPool pool{1};
    asio::steady_timer rest{pool.io};
    WorkArena memory;
};

MemoryHeavyLane& memory_heavy_lane() {
    static MemoryHeavyLane* lane = new MemoryHeavyLane();
    return *lane;
}

// The arena of the piece running on this thread, if any.
thread_local WorkArena* piece_memory = nullptr;

// Starts the wait anew; a piece that comes first cancels it.
void release_after_rest(MemoryHeavyLane& lane) {
    lane.rest.expires_after(kMemoryHeavyRest);
    lane.rest.async_wait([&lane](const std::error_code& error) {
        if (!error) lane.memory.release();
    });
}

}  // namespace

void spawn_memory_heavy(std::function<void()> work) {
    MemoryHeavyLane& lane = memory_heavy_lane();
    asio::post(lane.pool.io, [&lane, work = std::move(work)] {
        // Also after a piece that throws: what it took is free all the same.
        struct AfterPiece {
            MemoryHeavyLane& lane;
            ~AfterPiece() {
                piece_memory = nullptr;
                lane.memory.rewind();
                release_after_rest(lane);
            }
        } after_piece{lane};
        piece_memory = &lane.memory;
        work();
    });
}

std::pmr::memory_resource& work_memory() {
    if (piece_memory != nullptr) return *piece_memory;
    return *std::pmr::new_delete_resource();
}

}  // namespace tarnwick::runtime
