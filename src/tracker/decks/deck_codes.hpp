// Deck codes as the game writes them into Decks.log: strict Base64 around a
// list of unsigned varints (reserved 0, version 1, format, one hero, then the
// cards with one copy, with two copies and with n copies, by dbf id).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "card_data/store.hpp"

namespace tarnwick::tracker {

// dbf id -> card id, from the card data in force; records without a dbf id
// are left out.
using DbfIndex = std::unordered_map<uint32_t, std::string>;
DbfIndex build_dbf_index(const card_data::CardDataState& data);

struct DecodedDeck {
    std::string hero;
    std::vector<std::pair<std::string, int32_t>> cards;  // in code order

    bool operator==(const DecodedDeck&) const = default;
};

// Little-endian 7-bit groups, at most five bytes, the fifth at most 15, so
// the value fits in 32 bits. Advances `position` past what it read.
std::optional<uint32_t> read_varint(std::string_view bytes, size_t& position);

// The hero and the cards of a deck code, or nothing. A card whose dbf id the
// index lacks raises the card-data refresh request and fails the code. The
// counts in the code never size an allocation: a long count runs out of
// bytes and fails.
std::optional<DecodedDeck> decode_deck_code(std::string_view code, const DbfIndex& dbf_index);

}  // namespace tarnwick::tracker
