// A flag shared between threads: each holder keeps the flag alive, so a
// command can hand a single handle to a thread that outlives it.
#pragma once

#include <atomic>
#include <memory>

namespace tarnwick {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace tarnwick
