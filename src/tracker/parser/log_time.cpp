/*
 * Parses the logs' two time formats digit by digit and maps a parsed local date-time to Unix
 * seconds. One reader takes a bounded run of digits and advances a shared position, so each parser
 * checks its own separators and the end of the text. The hour, minute and second ranges are
 * checked in one place for both formats.
 */
#include "tracker/parser/log_time.hpp"

#include <ctime>
#include <vector>

namespace tarnwick::tracker {

namespace {

constexpr uint32_t kNanosDigits = 9;

// Reads min_digits..max_digits decimal digits at text[pos], advancing pos.
std::optional<uint32_t> read_number(std::string_view text, size_t& pos, size_t min_digits,
                                    size_t max_digits) {
    uint32_t value = 0;
    size_t digits = 0;
    // Reading stops at max_digits even mid-number, so "123:00:00" reads hours 12 and then fails on
    // the missing ':'. At most 4 digits are ever taken, which keeps the value far from overflow.
    while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits < min_digits) return std::nullopt;
    return value;
}

bool read_char(std::string_view text, size_t& pos, char expected) {
    if (pos >= text.size() || text[pos] != expected) return false;
    ++pos;
    return true;
}

std::optional<uint32_t> clock_seconds(uint32_t hours, uint32_t minutes, uint32_t seconds) {
    // Hour 24 and second 60 are refused; 23:59:59 gives 86399, one short of kSecondsPerDay.
    if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
    return hours * 3600 + minutes * 60 + seconds;
}

}  // namespace

std::optional<LogTime> parse_log_time(std::string_view text) {
    size_t pos = 0;
    auto hours = read_number(text, pos, 1, 2);
    if (!hours || !read_char(text, pos, ':')) return std::nullopt;
    auto minutes = read_number(text, pos, 1, 2);
    if (!minutes || !read_char(text, pos, ':')) return std::nullopt;
    auto seconds = read_number(text, pos, 1, 2);
    if (!seconds) return std::nullopt;
    auto of_day = clock_seconds(*hours, *minutes, *seconds);
    if (!of_day) return std::nullopt;

    LogTime time{*of_day, 0};
    if (pos == text.size()) return time;
    if (!read_char(text, pos, '.')) return std::nullopt;
    size_t digits = 0;
    uint32_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Digits past the ninth are consumed but not added, so "0:00:00.1234567891" gives
        // 123456789 ns.
        if (digits < kNanosDigits) nanos = nanos * 10 + static_cast<uint32_t>(text[pos] - '0');
        ++digits;
        ++pos;
    }
    if (digits == 0 || pos != text.size()) return std::nullopt;
    // Short fractions are scaled to nanoseconds: "12:34:56.1234567" has 7 digits, so 1234567 times
    // 100 gives 123456700, with seconds 45296.
    for (size_t i = digits; i < kNanosDigits; ++i) nanos *= 10;
    time.nanos = nanos;
    return time;
}

std::optional<LocalDateTime> parse_session_dir_time(std::string_view text) {
    size_t pos = 0;
    auto year = read_number(text, pos, 4, 4);
    uint32_t field[5] = {};
    if (!year) return std::nullopt;
    // Each of the five fields needs a leading '_' and one or two digits, in the order month, day,
    // hour, minute, second.
    for (uint32_t& value : field) {
        if (!read_char(text, pos, '_')) return std::nullopt;
        auto number = read_number(text, pos, 1, 2);
        if (!number) return std::nullopt;
        value = *number;
    }
    if (pos != text.size()) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(field[0]),
                                     std::chrono::day(field[1])};
    // ok() rejects days a month lacks, such as 2025_02_30, and months 0 or 13.
    if (!date.ok()) return std::nullopt;
    auto of_day = clock_seconds(field[2], field[3], field[4]);
    if (!of_day) return std::nullopt;
    return LocalDateTime{std::chrono::sys_days(date), LogTime{*of_day, 0}};
}

std::optional<int64_t> local_to_unix_seconds(const LocalDateTime& local) {
    const std::chrono::year_month_day date(local.date);
    std::tm wanted{};
    // std::tm counts years from 1900 and months from 0, so 2025-01-02 is stored as 125, 0, 2.
    wanted.tm_year = static_cast<int>(date.year()) - 1900;
    wanted.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    wanted.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    wanted.tm_hour = static_cast<int>(local.time.seconds / 3600);
    wanted.tm_min = static_cast<int>(local.time.seconds / 60 % 60);
    wanted.tm_sec = static_cast<int>(local.time.seconds % 60);

    // mktime settles an ambiguous or missing wall time as it likes, so try it
    // as standard and as daylight time and keep the instants whose local
    // reading is exactly the wall time asked for.
    std::optional<int64_t> earliest;
    for (int dst : {0, 1}) {
        std::tm attempt = wanted;
        attempt.tm_isdst = dst;
        std::time_t instant = std::mktime(&attempt);
        if (instant == static_cast<std::time_t>(-1)) continue;
        std::tm back{};
        if (localtime_r(&instant, &back) == nullptr) continue;
        if (back.tm_year != wanted.tm_year || back.tm_mon != wanted.tm_mon ||
            back.tm_mday != wanted.tm_mday || back.tm_hour != wanted.tm_hour ||
            back.tm_min != wanted.tm_min || back.tm_sec != wanted.tm_sec)
            continue;
        // If 01:30 occurs twice, both attempts read back as 01:30 an hour apart and the smaller is
        // kept. In a skipped hour mktime shifts the time, the read-back differs, and nothing is
        // kept.
        if (!earliest || instant < *earliest) earliest = instant;
    }
    return earliest;
}

}  // namespace tarnwick::tracker
