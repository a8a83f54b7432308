// Version texts as the release manifest writes them, read as a triple of
// numbers so that 0.2.72 is newer than 0.2.9.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::updater {

struct VersionTriple {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    auto operator<=>(const VersionTriple&) const = default;
};

// Never fails: surrounding white space (Unicode) and any leading "v"/"V" go,
// everything from the first "-" on is ignored, and the first three pieces
// between dots are read as decimal numbers with an optional leading "+". A
// missing piece, or one that is not such a number or does not fit in 64 bits,
// reads as 0 on its own.
VersionTriple parse_version_triple(std::string_view text);

// True only when `latest` is strictly greater than `current`.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace tarnwick::updater
