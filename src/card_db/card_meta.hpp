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

struct RawCardMeta {
    std::string n;  // name, Chinese
    std::string e;  // name, English
    uint32_t c = 0;  // mana cost
    std::string r;  // rarity text as stored
    std::string k;  // class text
    bool s = false;  // Standard when the data was built (informational only)
    std::string set;
    bool free = false;
    bool hn = false;
    bool hg = false;
    bool hc = false;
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
