/*
 * Answers Unix wall-clock time, or a fixed value that tests store in one atomic. kRealClock marks
 * that no test value is set, so every reader checks the atomic first and falls back to the system
 * clock.
 */
#include "base/clock.hpp"

#include <atomic>
#include <chrono>
#include <limits>

namespace tarnwick {
namespace {

constexpr int64_t kRealClock = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> test_clock_ms{kRealClock};

// Rounds toward negative infinity, unlike C++ division: floor_div(-1500, 1000) gives -2, where
// -1500 / 1000 gives -1.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

int64_t unix_time_ms() {
    int64_t fixed = test_clock_ms.load(std::memory_order_acquire);
    if (fixed != kRealClock) return fixed;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t unix_time_seconds() { return floor_div(unix_time_ms(), 1000); }

uint64_t unix_time_ms_or_zero() {
    int64_t ms = unix_time_ms();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void set_test_clock_ms(std::optional<int64_t> unix_ms) {
    test_clock_ms.store(unix_ms ? *unix_ms : kRealClock, std::memory_order_release);
}

void advance_test_clock_ms(int64_t delta_ms) {
    int64_t current = test_clock_ms.load();
    // Retries until the addition lands on an unchanged value; while no test clock is set, it does
    // nothing.
    while (current != kRealClock && !test_clock_ms.compare_exchange_weak(current, current + delta_ms)) {
    }
}

}  // namespace tarnwick
