// The disenchant records the dispatcher decodes itself: the two strategy
// settings and a plan with its targets. Each is accepted as a JSON object
// (unknown keys ignored, every field required unless said otherwise) or as a
// JSON array of its fields in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/commands/args.hpp"

namespace tarnwick::commands {

enum class Rarity { Common, Rare, Epic, Legendary };
enum class SafePreference { PreferNormal, PreferGolden };

struct SafeStrategyConfig {
    SafePreference preference = SafePreference::PreferNormal;
    bool keep_wild_cards = false;
};

struct AggressiveStrategyConfig {
    bool keep_deck_cards = false;
    std::vector<Rarity> rarities;
    bool wild_only = false;
};

struct DisenchantTarget {
    std::string card_id;
    std::string card_name;
    std::optional<std::string> card_name_en;
    Rarity rarity = Rarity::Common;
    uint32_t disenchant_normal = 0;
    uint32_t disenchant_golden = 0;
    uint32_t estimated_dust = 0;
    std::string reason;
    bool is_gift_card = false;
    bool is_in_current_standard = false;
};

struct DisenchantPlan {
    std::vector<DisenchantTarget> targets;
    uint32_t total_normal_count = 0;
    uint32_t total_golden_count = 0;
    uint32_t total_dust = 0;
};

// A name as a string, or an object with exactly one key (the name) whose
// value is null.
Result<Rarity> decode_arg(const Json& value, std::type_identity<Rarity>);
Result<SafePreference> decode_arg(const Json& value, std::type_identity<SafePreference>);
Result<SafeStrategyConfig> decode_arg(const Json& value, std::type_identity<SafeStrategyConfig>);
Result<AggressiveStrategyConfig> decode_arg(const Json& value, std::type_identity<AggressiveStrategyConfig>);
// The array form may leave off the last two fields (false); fewer than eight
// values is an error.
Result<DisenchantTarget> decode_arg(const Json& value, std::type_identity<DisenchantTarget>);
Result<DisenchantPlan> decode_arg(const Json& value, std::type_identity<DisenchantPlan>);

const char* rarity_name(Rarity rarity);

}  // namespace tarnwick::commands
