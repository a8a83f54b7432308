/*
 * Checks downloaded or cached bytes for the framing that is_valid_png requires, and compares their
 * digest with a listed one.
 */
#include "image_cache/image_bytes.hpp"

#include <cstdint>

#include "base/digest.hpp"

namespace tarnwick::image_cache {
namespace {

constexpr size_t kMinPngBytes = 33;  // "more than 32"
constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
// Offsets count from the start of the file: 8 signature bytes come first, then the first chunk's
// 4-byte length. So the chunk type sits at 12, and the IHDR width and height at 16 and 20.
constexpr size_t kChunkTypeOffset = 12;
constexpr std::string_view kHeaderChunk = "IHDR";
constexpr size_t kWidthOffset = 16;
constexpr size_t kHeightOffset = 20;
// Length 0, type "IEND", and the CRC of "IEND".
constexpr std::string_view kEmptyEndChunk{"\0\0\0\0IEND\xae\x42\x60\x82", 12};

uint32_t big_endian_u32(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

}  // namespace

bool is_valid_png(std::string_view bytes) {
    // This size check also keeps every fixed-offset read below in bounds; the highest read ends at
    // byte 24.
    if (bytes.size() < kMinPngBytes) return false;
    if (bytes.substr(0, kSignature.size()) != kSignature) return false;
    if (bytes.substr(kChunkTypeOffset, kHeaderChunk.size()) != kHeaderChunk) return false;
    if (big_endian_u32(bytes, kWidthOffset) == 0 || big_endian_u32(bytes, kHeightOffset) == 0) return false;
    return bytes.substr(bytes.size() - kEmptyEndChunk.size()) == kEmptyEndChunk;
}

bool matches_sha256(const std::optional<std::string>& expected, std::string_view bytes) {
    return !expected || sha256_hex(bytes) == *expected;
}

}  // namespace tarnwick::image_cache
