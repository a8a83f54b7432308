// One card record of the card database and its summon/discover pool rules.
// Read by the same strict rules from the built-in database and from
// downloaded card data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::card_db {

struct SummonPoolFilter {
    std::optional<uint32_t> min_cost;
    std::optional<uint32_t> max_cost;
    std::optional<std::string> race;
    std::optional<std::string> rarity;
    std::optional<std::string> mechanic;
    std::vector<uint32_t> costs;
    std::vector<std::string> mechanics_any;
    std::vector<std::string> races_any;
    std::string source;
    std::string kind;
    bool opponent = false;
    bool from_past = false;
    bool discover = false;
    bool any_class = false;
    std::optional<std::string> variable_cost;
    std::optional<std::string> cost_extreme;

    bool operator==(const SummonPoolFilter&) const = default;
};

// The record's file keys are short ("n", "e", "c", "r", "k", "s", "hn", "hg",
// "hc"); the fields spell out what each holds.
struct RawCardMeta {
    std::string name;          // "n": Chinese
    std::string english_name;  // "e": may be empty
    uint32_t cost = 0;         // "c": mana cost
    std::string rarity;        // "r": rarity text as stored
    std::string card_class;    // "k": class text
    bool standard = false;     // "s": Standard when the data was built (informational only)
    std::string set;
    bool free = false;                // given away, never craftable
    bool normal_uncraftable = false;  // "hn": the normal copy cannot be crafted
    bool golden_uncraftable = false;  // "hg": the golden copy cannot be crafted
    bool never_craftable = false;     // "hc": no copy can ever be crafted
    uint32_t dbf = 0;
    std::string text;
    std::string text_en;
    std::string kind;
    std::optional<bool> collectible;
    std::vector<std::string> races;
    std::vector<std::string> mechanics;
    uint32_t rune_count = 0;
    std::vector<SummonPoolFilter> summon_pools;
    std::vector<std::string> related_cards;
    std::vector<std::string> classes;

    bool operator==(const RawCardMeta&) const = default;
};

}  // namespace tarnwick::card_db
