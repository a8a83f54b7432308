// Placeholder until the card-data store lands: no card data is in force.
#include "card_data/lookup.hpp"

namespace tarnwick::card_data {

std::optional<card_db::RawCardMeta> lookup_card(std::string_view) { return std::nullopt; }

std::atomic<bool>& card_data_refresh_requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace tarnwick::card_data
