// Card data of the tests' own making, put in force for a test: a few records
// with the flags and sets a rule needs, and a catalogue of expansions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "card_data/store.hpp"
#include "collection/uncraftable.hpp"

namespace tarnwick::testing {

inline card_db::RawCardMeta meta(std::string name, std::string rarity, std::string set, uint32_t cost = 1) {
    card_db::RawCardMeta m;
    m.name = std::move(name);
    m.english_name = m.name + " (en)";
    m.rarity = std::move(rarity);
    m.card_class = "Mage";
    m.set = std::move(set);
    m.cost = cost;
    m.collectible = true;
    return m;
}

struct InstalledCardData {
    InstalledCardData(card_db::CardMetaMap records, std::vector<card_data::Expansion> expansions = {}) {
        auto state = std::make_shared<card_data::CardDataState>();
        state->revision = "test";
        state->metadata = std::make_shared<const card_db::CardMetaMap>(std::move(records));
        state->expansions = std::move(expansions);
        card_data::install_card_data_for_test(state);
        collection::reset_uncraftable_dataset_for_test();
        collection::replace_uncraftable_dataset({}, {});
    }
    ~InstalledCardData() {
        card_data::reset_card_data_store_for_test();
        collection::reset_uncraftable_dataset_for_test();
    }
};

}  // namespace tarnwick::testing
