// The disenchant plans: the two strategy settings, a plan and its targets,
// their JSON forms, and the two strategies. The strategies are pure
// functions of their arguments and the uncraftable-card sets.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "collection/model.hpp"

namespace tarnwick::disenchant {

using collection::Card;
using collection::Deck;
using collection::Json;
using collection::Rarity;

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

    bool operator==(const DisenchantTarget&) const = default;
};

struct DisenchantPlan {
    std::vector<DisenchantTarget> targets;
    uint32_t total_normal_count = 0;
    uint32_t total_golden_count = 0;
    uint32_t total_dust = 0;
};

// Dust of n normal and g golden copies of the card, its refund multiplier
// applied (a multiplier that is not above 0 counts as 1).
uint32_t estimate_disenchant_dust(const Card& card, uint32_t normal, uint32_t golden);

// Highest dust first, then most golden copies, then name by bytes; stable.
void sort_disenchant_targets(std::vector<DisenchantTarget>& targets);

DisenchantPlan evaluate_safe(const std::vector<Card>& cards, const SafeStrategyConfig& config);
DisenchantPlan evaluate_aggressive(const std::vector<Card>& cards, const std::vector<Deck>& decks,
                                   const AggressiveStrategyConfig& config);

Json serialize_disenchant_target(const DisenchantTarget& target);
// The plan as the compact JSON text the shell writes into a page message
// ({"targets":[…],"total_normal_count":…,"total_golden_count":…,
// "total_dust":…}, each target as serialize_disenchant_target writes it),
// written without a document tree: the strategy commands answer with it,
// since building the tree for thousands of targets took most of their time.
std::string disenchant_plan_json_text(const DisenchantPlan& plan);

// disenchant_plan_json_text of the strategy's plan, written without the plan
// in between, the strategy's working memory taken from `memory` (the text
// itself from the heap: it outlives that memory).
std::string evaluate_safe_json_text(const std::vector<Card>& cards, const SafeStrategyConfig& config,
                                    std::pmr::memory_resource& memory);
std::string evaluate_aggressive_json_text(const std::vector<Card>& cards, const std::vector<Deck>& decks,
                                          const AggressiveStrategyConfig& config,
                                          std::pmr::memory_resource& memory);

// Readers (ADL finds them for command arguments).
Result<SafePreference> decode_arg(const Json& value, std::type_identity<SafePreference>);
Result<SafeStrategyConfig> decode_arg(const Json& value, std::type_identity<SafeStrategyConfig>);
Result<AggressiveStrategyConfig> decode_arg(const Json& value, std::type_identity<AggressiveStrategyConfig>);
// The array form may leave off the last two fields (false); fewer than eight
// values is an error.
Result<DisenchantTarget> decode_arg(const Json& value, std::type_identity<DisenchantTarget>);
Result<DisenchantTarget> deserialize_disenchant_target(const Json& value);
Result<DisenchantPlan> decode_arg(const Json& value, std::type_identity<DisenchantPlan>);
// The same records read from the text the page wrote.
Result<SafeStrategyConfig> decode_arg(json::ArgumentText text, std::type_identity<SafeStrategyConfig>);
Result<AggressiveStrategyConfig> decode_arg(json::ArgumentText text,
                                            std::type_identity<AggressiveStrategyConfig>);
Result<DisenchantPlan> decode_arg(json::ArgumentText text, std::type_identity<DisenchantPlan>);

}  // namespace tarnwick::disenchant
