/*
 * Reads version texts into a triple of numbers. trim_unicode_space strips ASCII and wider Unicode
 * white space from both ends, one code point at a time. parse_version_triple then drops leading
 * "v"s and everything from the first "-", and read_piece turns each dot-separated piece into a
 * number. is_newer_version compares two such triples by the defaulted ordering: major first, then
 * minor, then patch.
 */
#include "updater/version.hpp"

#include <array>
#include <charconv>

namespace tarnwick::updater {
namespace {

// The code points with the Unicode White_Space property outside ASCII, as
// UTF-8, so that a version copied with a no-break space still reads.
constexpr std::array<std::string_view, 18> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
};
constexpr std::string_view kIdeographicSpace = "\u3000";

bool is_ascii_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    // An ASCII space is one byte and is checked first; every other space is several bytes of UTF-8
    // and is matched whole.
    if (is_ascii_space(text.front())) return 1;
    for (std::string_view space : kWideSpaces)
        if (text.starts_with(space)) return space.size();
    // Returns 0 when nothing matches, which ends the trimming loop.
    return text.starts_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

size_t trailing_space(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.back())) return 1;
    for (std::string_view space : kWideSpaces)
        if (text.ends_with(space)) return space.size();
    return text.ends_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

// An all-space text trims to empty, which parses as 0.0.0.
std::string_view trim_unicode_space(std::string_view text) {
    while (size_t n = leading_space(text)) text.remove_prefix(n);
    while (size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

uint64_t read_piece(std::string_view piece) {
    // std::from_chars does not take a sign, so the optional "+" is dropped here; "+" alone or ""
    // reads as 0.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return 0;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // An overflow ("99999999999999999999") or trailing junk ("7a") makes the whole piece 0 without
    // failing the others.
    if (error != std::errc() || end != piece.data() + piece.size()) return 0;
    return value;
}

}  // namespace

VersionTriple parse_version_triple(std::string_view text) {
    text = trim_unicode_space(text);
    while (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    text = text.substr(0, text.find('-'));
    std::array<uint64_t, 3> numbers{};
    for (size_t index = 0; index < numbers.size(); ++index) {
        size_t dot = text.find('.');
        numbers[index] = read_piece(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return VersionTriple{numbers[0], numbers[1], numbers[2]};
}

bool is_newer_version(std::string_view latest, std::string_view current) {
    // For "0.2.72" against "0.2.9": 72 > 9, so this is true. Equal triples give false.
    return parse_version_triple(latest) > parse_version_triple(current);
}

}  // namespace tarnwick::updater
