// Time stamps of the game's logs: a time of day "HH:MM:SS" with an optional
// fraction ("12:34:56.1234567"), and the local date-time in a session
// folder's name ("2025_01_02_23_50_00").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::tracker {

inline constexpr uint32_t kSecondsPerDay = 86'400;

// A time of day: seconds since midnight and the fraction in nanoseconds.
struct LogTime {
    uint32_t seconds = 0;
    uint32_t nanos = 0;

    auto operator<=>(const LogTime&) const = default;
};

// A local date-time as the logs write it, with no time zone attached.
struct LocalDateTime {
    std::chrono::sys_days date;
    LogTime time;

    auto operator<=>(const LocalDateTime&) const = default;
};

// "%H:%M:%S%.f": hours, minutes and seconds of one or two digits, then an
// optional "." and at least one digit (digits past the ninth are read and
// dropped). The whole text must match.
std::optional<LogTime> parse_log_time(std::string_view text);

// "%Y_%m_%d_%H_%M_%S", the whole text; a date that does not exist fails.
std::optional<LocalDateTime> parse_session_dir_time(std::string_view text);

// The instant of a local date-time in the process's time zone (TZ), in whole
// Unix seconds. When the wall clock shows that time twice (clocks turned
// back) the earlier instant; none when it never shows it (clocks turned
// forward).
std::optional<int64_t> local_to_unix_seconds(const LocalDateTime& local);

}  // namespace tarnwick::tracker
