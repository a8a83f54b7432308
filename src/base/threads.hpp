// Threads the program starts itself are detached, unnamed and have a 2 MiB
// stack. A thread body that throws is caught at its entry, logged, and the
// process keeps running.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace tarnwick {

inline constexpr size_t kThreadStackBytes = 2 * 1024 * 1024;

// Fails with the system's text when the thread cannot be created.
Result<void> spawn_detached(std::function<void()> body, size_t stack_bytes = kThreadStackBytes);

}  // namespace tarnwick
