// What every other module needs of the card data in force: the exact-id
// look-up of one record and the flag that asks the background sync for fresh
// data. The full store (current_card_data, expansions, status) is store.hpp.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "card_db/canonical.hpp"
#include "card_db/card_meta.hpp"

namespace tarnwick::card_data {

// A copy of the record whose id equals card_id exactly in the card data in
// force; nothing for a miss or an empty id. Never falls back to the built-in
// records and never raises the refresh flag itself.
std::optional<card_db::RawCardMeta> lookup_card(std::string_view card_id);

// CARD_DATA_REFRESH_REQUESTED: any thread stores true when a card id it needs
// is missing; the background sync clears it and runs at its next turn.
std::atomic<bool>& card_data_refresh_requested();

// card_db::card_fingerprint against the card data in force.
inline std::string card_fingerprint(std::optional<std::string_view> asset_fingerprint,
                                    std::string_view card_id) {
    return card_db::card_fingerprint(asset_fingerprint, card_id, &lookup_card);
}

}  // namespace tarnwick::card_data
