// The shared asynchronous runtime: a multi-threaded pool for tasks (the
// asynchronous commands, the background card-data sync) and a separate pool
// for blocking work (child processes, file and network work, the game launch,
// the installer), so a long helper run never holds up the tasks. Both are
// created on first use and live until the process ends; their threads are
// detached with 2 MiB stacks like every thread the program starts.
//
// A task answers its command through the request's Responder, which may be
// used from any thread; window work is posted to the main thread with
// shell::post_to_main.
#pragma once

#include <functional>
#include <future>
#include <memory>

#include <asio/io_context.hpp>

namespace tarnwick::runtime {

// Starts the task on the task pool and returns at once; nothing waits for it.
void spawn(std::function<void()> task);

// Starts the work on the blocking pool and returns at once.
void spawn_blocking(std::function<void()> work);

// From a task: runs the work on the blocking pool and waits for its result.
template <typename F>
auto run_blocking(F work) -> decltype(work()) {
    using T = decltype(work());
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    spawn_blocking([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return result.get();
}

// The task pool's executor, for timers (asio::steady_timer) and other Asio
// work that should run on the task threads.
asio::io_context& task_context();

}  // namespace tarnwick::runtime
