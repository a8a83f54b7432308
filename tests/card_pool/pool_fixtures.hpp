// Small card data for the card-pool tests: records written out in the test
// itself and put in force through the store's test hook.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "card_data/store.hpp"
#include "card_db/card_meta.hpp"
#include "card_db/card_meta_json.hpp"

namespace tarnwick::testing {

// A collectible Standard-era minion unless the test changes it.
inline card_db::RawCardMeta record(const std::string& name, uint32_t cost,
                                   const std::string& card_class = "Neutral",
                                   const std::string& set = "CORE") {
    card_db::RawCardMeta meta;
    meta.name = name + "（中）";
    meta.english_name = name;
    meta.cost = cost;
    meta.rarity = "Common";
    meta.card_class = card_class;
    meta.set = set;
    meta.kind = "MINION";
    meta.collectible = true;
    return meta;
}

inline card_db::SummonPoolFilter rule_from(const std::string& source = "") {
    card_db::SummonPoolFilter rule;
    rule.source = source;
    return rule;
}

// Puts the records in force under `revision` ("bundled" makes them count as
// the built-in data).
inline void install_records(card_db::CardMetaMap records, const std::string& revision = "fixture-revision",
                            std::vector<card_data::Expansion> expansions = {}) {
    auto state = std::make_shared<card_data::CardDataState>();
    state->revision = revision;
    state->build = revision;
    state->base_url = "https://storage.invalid/";
    state->metadata = std::make_shared<const card_data::CardMetadata>(std::move(records));
    state->expansions = std::move(expansions);
    card_data::reset_card_data_store_for_test();
    card_data::install_card_data_for_test(std::move(state));
}

}  // namespace tarnwick::testing
