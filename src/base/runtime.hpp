// The shared asynchronous runtime: a multi-threaded pool for tasks (the
// asynchronous commands, the background card-data sync) and a separate pool
// for blocking work (child processes, file and network work, the game launch,
// the installer), so a long helper run never holds up the tasks. Both are
// created on first use and live until the process ends; their threads are
// detached with 2 MiB stacks like every thread the program starts.
//
// A task answers its command through the request's Responder, which may be
// used from any thread; window work is posted to the main thread with
// shell::post_to_main. A task never waits for blocking work: with every task
// thread waiting, no other asynchronous command could run. Work that waits
// is started on the blocking pool and answers from there.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <memory_resource>

namespace tarnwick::runtime {

// Starts the task on the task pool and returns at once; nothing waits for it.
void spawn(std::function<void()> task);

// Starts the work on the blocking pool and returns at once.
void spawn_blocking(std::function<void()> work);

// The task pool's executor, for timers (asio::steady_timer) and other Asio
// work that should run on the task threads.
asio::io_context& task_context();

// Long enough for a burst of calls (a player switching tabs) to end.
inline constexpr std::chrono::milliseconds kMemoryHeavyRest{1000};

// Hands work that takes much memory for a moment (a whole collection's plan)
// to a thread of its own and returns at once. The pieces run one at a time,
// in the order handed over, so a burst of them holds one piece's memory at
// once rather than one per task thread. A piece takes its working memory
// from work_memory(): pages of the lane's own, free again for the next piece
// once a piece ends and handed back to the system once the lane has rested
// for kMemoryHeavyRest. What other threads hold free stays theirs, so their
// next calls find their memory where they left it.
void spawn_memory_heavy(std::function<void()> work);

// The working memory of the memory-heavy piece running on this thread, live
// until the piece ends: what it takes must not outlive it (an answer, a list
// kept for later calls are taken from the heap). Outside such a piece, the
// heap (std::pmr::new_delete_resource()).
std::pmr::memory_resource& work_memory();

}  // namespace tarnwick::runtime
