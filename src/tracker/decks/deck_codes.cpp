/*
 * Decodes deck codes: Base64 text becomes bytes, and read_varint pulls unsigned 32-bit varints
 * from them. decode_deck_code checks the header, then resolves the hero and each card through the
 * dbf index from build_dbf_index. Any malformed or unknown part gives no deck, never a partial
 * one.
 */
#include "tracker/decks/deck_codes.hpp"

#include "base/base64.hpp"
#include "card_data/lookup.hpp"

namespace tarnwick::tracker {
namespace {

constexpr uint32_t kDeckCodeVersion = 1;
constexpr size_t kVarintMaxBytes = 5;
constexpr uint8_t kVarintLastByteMax = 15;

}  // namespace

DbfIndex build_dbf_index(const card_data::CardDataState& data) {
    DbfIndex index;
    if (!data.metadata) return index;
    index.reserve(data.metadata->size());
    for (const auto& [card_id, meta] : *data.metadata) {
        // A dbf of 0 means the record has none; with duplicate dbf ids, emplace keeps the first
        // one the iteration reaches.
        if (meta.dbf != 0) index.emplace(meta.dbf, card_id);
    }
    return index;
}

std::optional<uint32_t> read_varint(std::string_view bytes, size_t& position) {
    uint32_t value = 0;
    for (size_t i = 0; i < kVarintMaxBytes; ++i) {
        if (position >= bytes.size()) return std::nullopt;
        const auto byte = static_cast<uint8_t>(bytes[position++]);
        // The fifth byte holds bits 28 to 31, so only its low four bits may be set; this also
        // rejects a continuation bit there.
        if (i == kVarintMaxBytes - 1 && byte > kVarintLastByteMax) return std::nullopt;
        value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

std::optional<DecodedDeck> decode_deck_code(std::string_view code, const DbfIndex& dbf_index) {
    const Result<std::string> bytes = decode_base64(code);
    if (!bytes.ok()) return std::nullopt;
    size_t pos = 0;
    auto next = [&]() { return read_varint(*bytes, pos); };

    auto reserved = next();
    // Bytes must remain after each header field, so a code that holds only a header fails here.
    if (!reserved || *reserved != 0 || pos >= bytes->size()) return std::nullopt;
    auto version = next();
    if (!version || *version != kDeckCodeVersion || pos >= bytes->size()) return std::nullopt;
    if (!next()) return std::nullopt;  // the format, not used
    auto heroes = next();
    if (!heroes || *heroes != 1) return std::nullopt;
    auto hero_dbf = next();
    if (!hero_dbf) return std::nullopt;
    auto hero = dbf_index.find(*hero_dbf);
    if (hero == dbf_index.end()) return std::nullopt;

    DecodedDeck deck;
    deck.hero = hero->second;
    auto add_card = [&](uint32_t dbf, int32_t copies) {
        auto card = dbf_index.find(dbf);
        if (card == dbf_index.end()) {
            card_data::card_data_refresh_requested().store(true);
            return false;
        }
        deck.cards.emplace_back(card->second, copies);
        return true;
    };
    // The first two sections list dbf ids whose copies are 1 and 2; the third pairs each id with
    // its own count.
    for (int32_t fixed_copies : {1, 2}) {
        auto count = next();
        if (!count) return std::nullopt;
        for (uint32_t i = 0; i < *count; ++i) {
            auto dbf = next();
            if (!dbf || !add_card(*dbf, fixed_copies)) return std::nullopt;
        }
    }
    auto count = next();
    if (!count) return std::nullopt;
    for (uint32_t i = 0; i < *count; ++i) {
        auto dbf = next();
        auto copies = next();
        if (!dbf || !copies) return std::nullopt;
        // A count above INT32_MAX turns negative after the cast and, like zero, fails the < 1
        // test.
        const auto signed_copies = static_cast<int32_t>(*copies);
        if (signed_copies < 1 || !add_card(*dbf, signed_copies)) return std::nullopt;
    }
    return deck;
}

}  // namespace tarnwick::tracker
