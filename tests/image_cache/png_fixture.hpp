// Real PNG files drawn in code for the image-cache tests: a solid colour of
// any size, stored without compression, with correct chunk checksums.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarnwick::testing {

inline uint32_t png_crc32(const std::string& bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xffffffffu;
    for (unsigned char byte : bytes) c = table[(c ^ byte) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

inline void append_u32_be(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

inline void append_chunk(std::string& out, const std::string& type, const std::string& data) {
    append_u32_be(out, static_cast<uint32_t>(data.size()));
    std::string typed = type + data;
    out += typed;
    append_u32_be(out, png_crc32(typed));
}

// An RGB image of one colour; `shade` tells images apart.
inline std::string make_png(uint32_t width, uint32_t height, uint8_t shade = 0x80) {
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // filter type none
        for (uint32_t x = 0; x < width; ++x)
            raw += {static_cast<char>(shade), static_cast<char>(255 - shade), '\x40'};
    }
    // zlib stream of stored deflate blocks (at most 65535 bytes each).
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t size = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + size >= raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(size & 0xff);
        z += static_cast<char>(size >> 8);
        z += static_cast<char>(~size & 0xff);
        z += static_cast<char>((~size >> 8) & 0xff);
        z += raw.substr(at, size);
        if (last) break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    append_u32_be(z, (b << 16) | a);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    append_u32_be(header, width);
    append_u32_be(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", z);
    append_chunk(png, "IEND", "");
    return png;
}

}  // namespace tarnwick::testing
