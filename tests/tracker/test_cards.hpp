// A small card map put in force as the process's card data, so look-ups in
// the tracker's tests answer from known records and never read a data folder.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "card_data/store.hpp"

namespace tarnwick::testing {

struct TestCard {
    std::string id;
    std::string name;
    std::string name_en;
    uint32_t cost = 0;
    std::string rarity = "Common";
    std::string kind = "MINION";
};

inline void install_test_cards(const std::vector<TestCard>& cards) {
    card_data::CardMetadata metadata;
    for (const TestCard& card : cards) {
        card_db::RawCardMeta meta;
        meta.name = card.name;
        meta.english_name = card.name_en;
        meta.cost = card.cost;
        meta.rarity = card.rarity;
        meta.kind = card.kind;
        metadata.emplace(card.id, std::move(meta));
    }
    auto state = std::make_shared<card_data::CardDataState>();
    state->revision = "test";
    state->metadata = std::make_shared<const card_data::CardMetadata>(std::move(metadata));
    card_data::install_card_data_for_test(std::move(state));
    card_data::card_data_refresh_requested().store(false);
}

}  // namespace tarnwick::testing
