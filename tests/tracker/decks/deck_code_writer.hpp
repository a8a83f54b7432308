// Writes deck codes the way the game does (varints under padded Base64), so
// the tests can build codes for any cards from their dbf ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

inline void append_varint(std::string& out, uint64_t value) {
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value);
}

inline std::string base64(const std::string& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// The raw varint values of a code, and bytes after the card lists (a
// sideboard section, which readers of the main deck skip).
struct CodeValues {
    std::vector<uint64_t> values;
    std::string tail;
};

inline std::string encode_code(const CodeValues& code) {
    std::string bytes;
    for (uint64_t v : code.values) append_varint(bytes, v);
    return base64(bytes + code.tail);
}

struct DbfCard {
    uint32_t dbf = 0;
    uint32_t copies = 0;
};

// A well-formed code: version 1, the given format, one hero, then the cards
// sorted into the one-copy, two-copy and n-copy lists.
inline std::string deck_code(uint32_t format, uint32_t hero_dbf, const std::vector<DbfCard>& cards) {
    std::vector<uint64_t> ones, twos, more;
    for (const DbfCard& card : cards) {
        if (card.copies == 1)
            ones.push_back(card.dbf);
        else if (card.copies == 2)
            twos.push_back(card.dbf);
        else {
            more.push_back(card.dbf);
            more.push_back(card.copies);
        }
    }
    CodeValues code{{0, 1, format, 1, hero_dbf}, {}};
    code.values.push_back(ones.size());
    code.values.insert(code.values.end(), ones.begin(), ones.end());
    code.values.push_back(twos.size());
    code.values.insert(code.values.end(), twos.begin(), twos.end());
    code.values.push_back(more.size() / 2);
    code.values.insert(code.values.end(), more.begin(), more.end());
    return encode_code(code);
}

}  // namespace tarnwick::testing
