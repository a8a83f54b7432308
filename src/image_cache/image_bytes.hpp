// Tests on downloaded or cached image bytes, and their data-address form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::image_cache {

// More than 32 bytes, the PNG signature, an IHDR chunk first with a non-zero
// width and height, and an empty IEND chunk as the very last 12 bytes. Nothing
// else is decoded: this catches error pages, truncated downloads and
// half-written files, not every damaged image.
bool is_valid_png(std::string_view bytes);

// No expected digest: true. Otherwise the lower-case hexadecimal SHA-256 of
// the bytes must equal the expected text byte for byte (an upper-case listed
// digest never matches).
bool matches_sha256(const std::optional<std::string>& expected, std::string_view bytes);

inline constexpr std::string_view kPngDataPrefix = "data:image/png;base64,";

}  // namespace tarnwick::image_cache
