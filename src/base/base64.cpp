#include "base/base64.hpp"

#include <algorithm>
#include <cstdint>

namespace tarnwick {
namespace {

constexpr size_t kGroupSymbols = 4;
constexpr size_t kGroupBytes = 3;
constexpr int kBitsPerSymbol = 6;
constexpr uint32_t kSymbolMask = 0x3F;
constexpr uint32_t kByteMask = 0xFF;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + kGroupBytes - 1) / kGroupBytes * kGroupSymbols);
    for (size_t at = 0; at < bytes.size(); at += kGroupBytes) {
        const size_t taken = std::min(kGroupBytes, bytes.size() - at);
        uint32_t group = 0;
        for (size_t i = 0; i < kGroupBytes; ++i) {
            group <<= 8;
            if (i < taken) group |= static_cast<unsigned char>(bytes[at + i]);
        }
        // n bytes fill n + 1 symbols; "=" stands for the ones left over.
        for (size_t i = 0; i < kGroupSymbols; ++i) {
            const int shift = kBitsPerSymbol * static_cast<int>(kGroupSymbols - 1 - i);
            out += i <= taken ? kAlphabet[(group >> shift) & kSymbolMask] : '=';
        }
    }
    return out;
}

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % kGroupSymbols != 0)
        return make_error("base64 text of a length that is not a multiple of 4");
    std::string out;
    out.reserve(text.size() / kGroupSymbols * kGroupBytes);
    for (size_t at = 0; at < text.size(); at += kGroupSymbols) {
        const bool last = at + kGroupSymbols == text.size();
        uint32_t group = 0;
        size_t padding = 0;
        for (size_t i = 0; i < kGroupSymbols; ++i) {
            const char ch = text[at + i];
            group <<= kBitsPerSymbol;
            if (ch == '=' && last && i >= 2) {
                ++padding;
                continue;
            }
            const int value = symbol_value(ch);
            if (padding > 0 || value < 0)
                return make_error("invalid base64 character at offset " + std::to_string(at + i));
            group |= static_cast<uint32_t>(value);
        }
        const size_t kept = kGroupBytes - padding;
        // Bits past the last kept byte would let a second text stand for the
        // same bytes.
        const uint32_t unused = padding == 0 ? 0 : group & ((uint32_t{1} << (8 * padding)) - 1);
        if (unused != 0) return make_error("base64 text with bits set after its last byte");
        for (size_t i = 0; i < kept; ++i)
            out += static_cast<char>((group >> (8 * (kGroupBytes - 1 - i))) & kByteMask);
    }
    return out;
}

}  // namespace tarnwick
