// Wall-clock time in Unix units, with a seam that tests can set so that time
// rules (60 s gates, hourly schedules, Standard rotation) run without waiting.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

// Milliseconds since 1970; negative when the system clock reads before 1970.
int64_t unix_time_ms();
// Whole seconds since 1970; negative before 1970.
int64_t unix_time_seconds();
// "Now" as records and usage events store it: the Unix time in milliseconds,
// or 0 before 1970.
uint64_t unix_time_ms_or_zero();

// Test seam: while set, the clock reads this fixed value (milliseconds).
void set_test_clock_ms(std::optional<int64_t> unix_ms);
void advance_test_clock_ms(int64_t delta_ms);

// Restores the real clock when it goes out of scope.
struct ScopedTestClock {
    explicit ScopedTestClock(int64_t unix_ms) { set_test_clock_ms(unix_ms); }
    ~ScopedTestClock() { set_test_clock_ms(std::nullopt); }
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;
};

}  // namespace tarnwick
