// Small readers over one Power.log line: white space as Unicode defines it,
// 32-bit integers, tokens and the "value up to a space or a bracket" cut the
// log's key=value pairs need. Every reader works on views into the line and
// never reads outside it, whatever the bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::tracker::line_tokens {

// Byte length of the Unicode white-space character that starts at s[pos]
// (0 when there is none).
std::size_t space_length_at(std::string_view s, std::size_t pos);
// Byte length of the Unicode white-space character that ends just before
// s[end] (0 when there is none).
std::size_t space_length_before(std::string_view s, std::size_t end);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// The whole text is an optional sign and one or more ASCII digits, in range.
std::optional<int32_t> parse_int32(std::string_view s);

// The first token (maximal run of non-white-space); empty when there is none.
std::string_view first_token(std::string_view s);
// The token after the first one; empty when there is none.
std::string_view second_token(std::string_view s);

// From the start of s up to the first space; failing that up to the first
// "]"; failing both, all of s.
std::string_view value_to_space_or_bracket(std::string_view s);

// The longest prefix of ASCII digits.
std::string_view digit_run(std::string_view s);

// The text after the first occurrence of key, or nothing when key is absent.
inline std::optional<std::string_view> after_first(std::string_view s, std::string_view key) {
    std::size_t at = s.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    return s.substr(at + key.size());
}

inline bool contains(std::string_view s, std::string_view key) {
    return s.find(key) != std::string_view::npos;
}

}  // namespace tarnwick::tracker::line_tokens
