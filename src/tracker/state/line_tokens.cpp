/*
 * Reads one log line as UTF-8 text, recognising Unicode white space both forward from a byte and
 * backward from an end position. Trimming and tokenising are built on those two scanners, integer
 * parsing runs in 64 bits, and the last two helpers make plain ASCII cuts. Every function returns
 * a view into its argument or a number, so the results live only as long as the line.
 */
#include "tracker/state/line_tokens.hpp"

#include <limits>

namespace tarnwick::tracker::line_tokens {
namespace {

// Space, or the range tab through carriage return, which covers newline, vertical tab and form
// feed.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The multi-byte white-space characters of Unicode, as UTF-8:
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t multibyte_space_length(unsigned char a, unsigned char b, unsigned char c, std::size_t avail) {
    // The two-byte forms need two bytes available, and every other form needs three, so a cut-off
    // sequence at the end of the view never matches.
    if (avail >= 2 && a == 0xC2 && (b == 0x85 || b == 0xA0)) return 2;
    if (avail < 3) return 0;
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;
    // Lead bytes E2 80 cover U+2000..U+200A as 80..8A, U+2028/2029 as A8/A9 and U+202F as AF.
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;
    return 0;
}

}  // namespace

std::size_t space_length_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    unsigned char a = static_cast<unsigned char>(s[pos]);
    // Any other byte at or above 0x80 is either a continuation byte or a lead byte that starts no
    // white space.
    if (a < 0x80) return is_ascii_space(a) ? 1 : 0;
    if (a != 0xC2 && a != 0xE1 && a != 0xE2 && a != 0xE3) return 0;
    std::size_t avail = s.size() - pos;
    // Bytes past the end read as 0, which no pattern accepts, so nothing outside the view is read.
    unsigned char b = avail > 1 ? static_cast<unsigned char>(s[pos + 1]) : 0;
    unsigned char c = avail > 2 ? static_cast<unsigned char>(s[pos + 2]) : 0;
    return multibyte_space_length(a, b, c, avail);
}

std::size_t space_length_before(std::string_view s, std::size_t end) {
    if (end == 0 || end > s.size()) return 0;
    unsigned char last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
    // The view is cut at end, so a candidate found here must finish exactly at end. For example,
    // "a\xC2\xA0" with end 3 checks position 1 and returns 2.
    if (end >= 2 && space_length_at(s.substr(0, end), end - 2) == 2) return 2;
    if (end >= 3 && space_length_at(s.substr(0, end), end - 3) == 3) return 3;
    return 0;
}

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (std::size_t n = space_length_at(s, pos)) pos += n;
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (std::size_t n = space_length_before(s, end)) end -= n;
    return s.substr(0, end);
}

std::optional<int32_t> parse_int32(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::size_t pos = 0;
    // At most one sign is allowed, and a bare "+" or "-" is rejected just below.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        pos = 1;
    }
    if (pos == s.size()) return std::nullopt;
    // Accumulate in 64 bits and stop as soon as the magnitude leaves the
    // 32-bit range, so no digit count can overflow.
    int64_t magnitude = 0;
    // kLimit is 2147483648, the magnitude of INT32_MIN, so "-2147483648" parses but "2147483648"
    // is rejected at the check after the loop.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; pos < s.size(); ++pos) {
        char c = s[pos];
        // Spaces count as non-digits, so callers must trim or tokenise first.
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > kLimit) return std::nullopt;
    }
    if (!negative && magnitude == kLimit) return std::nullopt;
    // The value is negated in 64 bits before the cast, so the magnitude kLimit becomes exactly
    // INT32_MIN.
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::string_view first_token(std::string_view s) {
    s = trim_start(s);
    std::size_t end = 0;
    while (end < s.size() && space_length_at(s, end) == 0) ++end;
    return s.substr(0, end);
}

std::string_view second_token(std::string_view s) {
    s = trim_start(s);
    std::string_view first = first_token(s);
    // After trimming, the first token starts at 0, so skipping its size lands on the gap, which
    // the inner trim removes.
    return first_token(s.substr(first.size()));
}

std::string_view value_to_space_or_bracket(std::string_view s) {
    // Only the ASCII space byte counts here; for example, "42]" yields "42".
    std::size_t end = s.find(' ');
    if (end == std::string_view::npos) end = s.find(']');
    return end == std::string_view::npos ? s : s.substr(0, end);
}

std::string_view digit_run(std::string_view s) {
    std::size_t end = 0;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    return s.substr(0, end);
}

}  // namespace tarnwick::tracker::line_tokens
