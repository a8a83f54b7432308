#include "disenchant/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "collection/records.hpp"
#include "collection/uncraftable.hpp"

namespace tarnwick::disenchant {
namespace {

using collection::read_bool;
using collection::read_string;
using collection::read_u32;
using collection::RecordReader;
using collection::RecordShape;

constexpr float kNormalDust[collection::kRarityCount] = {5, 20, 100, 400};
constexpr float kGoldenDust[collection::kRarityCount] = {50, 100, 400, 1600};
// A target is proposed only when it yields more than a single common's dust.
constexpr uint32_t kMinimumDust = 6;
constexpr uint32_t kLegendaryQuota = 1;
constexpr uint32_t kQuota = 2;
constexpr std::string_view kCorePrefix = "CORE_";

const std::vector<std::string_view> kPreferenceNames = {"PreferNormal", "PreferGolden"};

std::string format(std::string_view pattern, std::initializer_list<uint32_t> values) {
    std::string out;
    auto value = values.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.substr(i, 2) == "{}" && value != values.end()) {
            out += std::to_string(*value++);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Rounded to the nearest integer with halves away from zero, saturating.
uint32_t dust_units(float value) {
    float rounded = std::round(value);
    if (!(rounded > 0)) return 0;
    if (rounded >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rounded);
}

DisenchantTarget target_for(const Card& card, uint32_t normal, uint32_t golden, uint32_t dust, std::string reason) {
    return DisenchantTarget{card.id, card.name,   card.name_en,         card.rarity, normal, golden,
                            dust,    std::move(reason), false, card.is_in_current_standard};
}

DisenchantPlan finish(std::vector<DisenchantTarget> targets) {
    sort_disenchant_targets(targets);
    DisenchantPlan plan;
    for (const auto& t : targets) {
        plan.total_normal_count += t.disenchant_normal;
        plan.total_golden_count += t.disenchant_golden;
        plan.total_dust += t.estimated_dust;
    }
    plan.targets = std::move(targets);
    return plan;
}

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The five spellings under which a deck id and a card id match.
std::array<std::string, 5> id_variants(const std::string& id) {
    std::string bare = id;
    while (bare.starts_with(kCorePrefix)) bare.erase(0, kCorePrefix.size());
    return {id, ascii_upper(id), bare, ascii_upper(bare), std::string(kCorePrefix) + bare};
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using DeckIdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

bool has_lower_case(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Whether any spelling of the card's id is among the deck ids; builds a new
// text only where a spelling differs from one already at hand.
bool used_in_decks(const DeckIdSet& deck_ids, const std::string& id) {
    if (deck_ids.count(std::string_view(id))) return true;
    if (has_lower_case(id) && deck_ids.count(std::string_view(ascii_upper(id)))) return true;
    std::string_view bare = id;
    while (bare.starts_with(kCorePrefix)) bare.remove_prefix(kCorePrefix.size());
    if (deck_ids.count(bare)) return true;
    if (has_lower_case(bare) && deck_ids.count(std::string_view(ascii_upper(std::string(bare))))) return true;
    return deck_ids.count(std::string_view(std::string(kCorePrefix) + std::string(bare))) > 0;
}

}  // namespace

uint32_t estimate_disenchant_dust(const Card& card, uint32_t normal, uint32_t golden) {
    const float m = card.refund_multiplier > 0 ? card.refund_multiplier : 1.0f;
    const size_t r = static_cast<size_t>(card.rarity);
    const float a = kNormalDust[r] * static_cast<float>(normal) * m;
    const float b = kGoldenDust[r] * static_cast<float>(golden) * m;
    return dust_units(a) + dust_units(b);
}

void sort_disenchant_targets(std::vector<DisenchantTarget>& targets) {
    std::stable_sort(targets.begin(), targets.end(), [](const DisenchantTarget& x, const DisenchantTarget& y) {
        if (x.estimated_dust != y.estimated_dust) return x.estimated_dust > y.estimated_dust;
        if (x.disenchant_golden != y.disenchant_golden) return x.disenchant_golden > y.disenchant_golden;
        return x.card_name < y.card_name;
    });
}

DisenchantPlan evaluate_safe(const std::vector<Card>& cards, const SafeStrategyConfig& config) {
    std::vector<DisenchantTarget> targets;
    const auto uncraftable = collection::uncraftable_view();
    for (const Card& card : cards) {
        if (!card.is_craftable || card.is_gift_card) continue;
        const bool normal_blocked = uncraftable.normal(card.id);
        const bool golden_blocked = uncraftable.golden(card.id);
        if (config.keep_wild_cards || card.is_in_current_standard) {
            const uint32_t quota = card.rarity == Rarity::Legendary ? kLegendaryQuota : kQuota;
            if (uint64_t{card.normal_count} + card.golden_count <= quota) continue;
            uint32_t surplus_normal = 0, surplus_golden = 0;
            std::string reason;
            if (config.preference == SafePreference::PreferGolden) {
                const uint32_t kept_golden = std::min(quota, card.golden_count);
                surplus_golden = golden_blocked ? 0 : card.golden_count - kept_golden;
                const uint32_t kept_normal = std::min(quota - kept_golden, card.normal_count);
                surplus_normal = normal_blocked ? 0 : card.normal_count - kept_normal;
                reason = format("安全模式(留金分普): 保留{}金{}普，分解多余{}金{}普",
                                {kept_golden, kept_normal, surplus_golden, surplus_normal});
            } else {
                const uint32_t kept_normal = std::min(quota, card.normal_count);
                surplus_normal = normal_blocked ? 0 : card.normal_count - kept_normal;
                const uint32_t kept_golden = std::min(quota - kept_normal, card.golden_count);
                surplus_golden = golden_blocked ? 0 : card.golden_count - kept_golden;
                reason = format("安全模式(留普分金): 保留{}普{}金，分解多余{}普{}金",
                                {kept_normal, kept_golden, surplus_normal, surplus_golden});
            }
            if (surplus_normal == 0 && surplus_golden == 0) continue;
            const uint32_t dust = estimate_disenchant_dust(card, surplus_normal, surplus_golden);
            if (dust < kMinimumDust) continue;
            targets.push_back(target_for(card, surplus_normal, surplus_golden, dust, std::move(reason)));
        } else {
            const uint32_t normal = normal_blocked ? 0 : card.normal_count;
            const uint32_t golden = golden_blocked ? 0 : card.golden_count;
            if (normal == 0 && golden == 0) continue;
            const uint32_t dust = estimate_disenchant_dust(card, normal, golden);
            if (dust < kMinimumDust) continue;
            targets.push_back(target_for(card, normal, golden, dust, format("退环境分解: 分解全部{}普{}金狂野卡", {normal, golden})));
        }
    }
    return finish(std::move(targets));
}

DisenchantPlan evaluate_aggressive(const std::vector<Card>& cards, const std::vector<Deck>& decks,
                                   const AggressiveStrategyConfig& config) {
    if (cards.empty() || config.rarities.empty()) return DisenchantPlan{};
    DeckIdSet deck_ids;
    if (config.keep_deck_cards)
        for (const Deck& deck : decks)
            for (const std::string& id : deck.card_ids)
                for (std::string& variant : id_variants(id)) deck_ids.insert(std::move(variant));
    bool requested[collection::kRarityCount] = {};
    for (Rarity r : config.rarities) requested[static_cast<size_t>(r)] = true;
    std::vector<DisenchantTarget> targets;
    const auto uncraftable = collection::uncraftable_view();
    for (const Card& card : cards) {
        if (!card.is_craftable || card.is_gift_card) continue;
        if (config.wild_only && card.is_in_current_standard) continue;
        if (!requested[static_cast<size_t>(card.rarity)]) continue;
        if (config.keep_deck_cards && !deck_ids.empty() && used_in_decks(deck_ids, card.id)) continue;
        const uint32_t normal = uncraftable.normal(card.id) ? 0 : card.normal_count;
        const uint32_t golden = uncraftable.golden(card.id) ? 0 : card.golden_count;
        if (normal == 0 && golden == 0) continue;
        const uint32_t dust = estimate_disenchant_dust(card, normal, golden);
        if (dust < kMinimumDust) continue;
        targets.push_back(target_for(card, normal, golden, dust,
                                     format("激进模式: 未在任何现有卡组中，全部分解 ({}普/{}金)", {normal, golden})));
    }
    return finish(std::move(targets));
}

Json serialize_disenchant_target(const DisenchantTarget& t) {
    // Members are appended in order to a reserved object: a plan may hold
    // thousands of targets and answers on the main thread.
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(10);
    members.emplace_back("card_id", t.card_id);
    members.emplace_back("card_name", t.card_name);
    members.emplace_back("card_name_en", t.card_name_en ? Json(*t.card_name_en) : Json(nullptr));
    members.emplace_back("rarity", collection::rarity_name(t.rarity));
    members.emplace_back("disenchant_normal", t.disenchant_normal);
    members.emplace_back("disenchant_golden", t.disenchant_golden);
    members.emplace_back("estimated_dust", t.estimated_dust);
    members.emplace_back("reason", t.reason);
    members.emplace_back("is_gift_card", t.is_gift_card);
    members.emplace_back("is_in_current_standard", t.is_in_current_standard);
    return out;
}

Json serialize_disenchant_plan(const DisenchantPlan& plan) {
    Json out = Json::object();
    Json targets = Json::array();
    targets.get_ref<Json::array_t&>().reserve(plan.targets.size());
    for (const auto& t : plan.targets) targets.push_back(serialize_disenchant_target(t));
    out["targets"] = std::move(targets);
    out["total_normal_count"] = plan.total_normal_count;
    out["total_golden_count"] = plan.total_golden_count;
    out["total_dust"] = plan.total_dust;
    return out;
}

Result<SafePreference> decode_arg(const Json& value, std::type_identity<SafePreference>) {
    return static_cast<SafePreference>(TRY(collection::read_variant(value, kPreferenceNames, "SafePreference",
                                                                    "`PreferNormal` or `PreferGolden`")));
}

Result<SafeStrategyConfig> decode_arg(const Json& value, std::type_identity<SafeStrategyConfig>) {
    static const RecordShape shape{"struct SafeStrategyConfig", {"preference", "keep_wild_cards"}, 2};
    RecordReader r(value, shape);
    TRY(r.check());
    SafeStrategyConfig config;
    config.preference = TRY(decode_arg(*TRY(r.required(0)), std::type_identity<SafePreference>{}));
    config.keep_wild_cards = TRY(read_bool(*TRY(r.required(1))));
    return config;
}

Result<AggressiveStrategyConfig> decode_arg(const Json& value, std::type_identity<AggressiveStrategyConfig>) {
    static const RecordShape shape{"struct AggressiveStrategyConfig", {"keep_deck_cards", "rarities", "wild_only"}, 3};
    RecordReader r(value, shape);
    TRY(r.check());
    AggressiveStrategyConfig config;
    config.keep_deck_cards = TRY(read_bool(*TRY(r.required(0))));
    config.rarities = TRY(collection::read_list<Rarity>(*TRY(r.required(1)), [](const Json& v) {
        return collection::decode_arg(v, std::type_identity<Rarity>{});
    }));
    config.wild_only = TRY(read_bool(*TRY(r.required(2))));
    return config;
}

Result<DisenchantTarget> deserialize_disenchant_target(const Json& value) {
    static const RecordShape shape{"struct DisenchantTarget",
                                   {"card_id", "card_name", "card_name_en", "rarity", "disenchant_normal",
                                    "disenchant_golden", "estimated_dust", "reason", "is_gift_card",
                                    "is_in_current_standard"},
                                   8};
    RecordReader r(value, shape);
    TRY(r.check());
    DisenchantTarget t;
    t.card_id = TRY(read_string(*TRY(r.required(0))));
    t.card_name = TRY(read_string(*TRY(r.required(1))));
    t.card_name_en = TRY(collection::read_optional_string(r.field(2)));
    t.rarity = TRY(collection::decode_arg(*TRY(r.required(3)), std::type_identity<Rarity>{}));
    t.disenchant_normal = TRY(read_u32(*TRY(r.required(4))));
    t.disenchant_golden = TRY(read_u32(*TRY(r.required(5))));
    t.estimated_dust = TRY(read_u32(*TRY(r.required(6))));
    t.reason = TRY(read_string(*TRY(r.required(7))));
    // Present flags must be booleans; null is refused.
    if (const Json* gift = r.field(8)) t.is_gift_card = TRY(read_bool(*gift));
    if (const Json* standard = r.field(9)) t.is_in_current_standard = TRY(read_bool(*standard));
    return t;
}

Result<DisenchantTarget> decode_arg(const Json& value, std::type_identity<DisenchantTarget>) {
    return deserialize_disenchant_target(value);
}

Result<DisenchantPlan> decode_arg(const Json& value, std::type_identity<DisenchantPlan>) {
    static const RecordShape shape{"struct DisenchantPlan",
                                   {"targets", "total_normal_count", "total_golden_count", "total_dust"}, 4};
    RecordReader r(value, shape);
    TRY(r.check());
    DisenchantPlan plan;
    plan.targets = TRY(collection::read_list<DisenchantTarget>(*TRY(r.required(0)), deserialize_disenchant_target));
    plan.total_normal_count = TRY(read_u32(*TRY(r.required(1))));
    plan.total_golden_count = TRY(read_u32(*TRY(r.required(2))));
    plan.total_dust = TRY(read_u32(*TRY(r.required(3))));
    return plan;
}

}  // namespace tarnwick::disenchant
