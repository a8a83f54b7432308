// The pool of a card that summons, discovers or copies a random card of some
// kind: its pool rules turned into the cards the effect can produce, for the
// game format and what the tracker knows about the match. Pure computation
// over one snapshot of the card data.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "card_data/documents.hpp"
#include "card_db/card_meta.hpp"
#include "card_db/card_meta_json.hpp"
#include "card_pool/pool_response.hpp"
#include "card_pool/summon_context.hpp"

namespace tarnwick::card_pool {

// The sets a Wild or from-the-past pool may hold when the expansion rows do
// not list them.
const std::vector<std::string_view>& wild_pool_sets();

struct SummonPoolInput {
    std::string_view requested_id;  // as received; the reply's card_id and the id of source "self"
    std::string_view format;        // Wild when it contains "WILD" in any letter case
    const SummonPoolContext& context;
    const card_db::RawCardMeta& card;
    const card_db::CardMetaMap& catalogue;
    // Stands in for catalogue records without `collectible` in the record
    // tests (the built-in records, when downloaded data lacks the flag).
    const card_db::CardMetaMap* fallback = nullptr;
    const std::vector<card_data::Expansion>& expansions;
    uint64_t now_seconds = 0;
};

// Nothing exactly when the card has no pool rules; otherwise a "summon" pool,
// whose cards may be empty.
std::optional<CardPoolResponse> build_summon_pool(const SummonPoolInput& input);

// The costs a candidate may have in this match, per the zones of the rule's
// source: the costs seen in each zone's cost map, or the base cost when only
// the zone's list holds the card; the base cost alone when nothing applies.
std::vector<uint32_t> candidate_costs(const card_db::SummonPoolFilter& rule, const SummonPoolContext& context,
                                      std::string_view card_id, uint32_t base_cost);

}  // namespace tarnwick::card_pool
