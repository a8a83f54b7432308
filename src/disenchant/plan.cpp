/*
 * Turns a card collection into a disenchant plan under either a safe strategy, which keeps a
 * per-rarity quota of copies, or an aggressive one, which empties chosen rarities outside decks.
 * It also writes plans to JSON and reads them back. Both strategies first collect Picks that point
 * into the caller's cards. finish copies them into a DisenchantPlan, while picks_json_text writes
 * the same JSON straight from the picks without building targets. plan_order gives one ordering
 * shared by finish, the JSON writer and sort_disenchant_targets. The readers parse arguments
 * through field tables whose order fixes the index each reader callback receives.
 */
#include "disenchant/plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

#include "base/text.hpp"
#include "collection/uncraftable.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnwick::disenchant {
namespace {

namespace od = simdjson::ondemand;

// Dust per copy is indexed by the rarity's numeric value, one entry per rarity, so the table
// follows the Rarity enumeration's order; golden copies use the second table.
constexpr float kNormalDust[collection::kRarityCount] = {5, 20, 100, 400};
constexpr float kGoldenDust[collection::kRarityCount] = {50, 100, 400, 1600};
// A target is proposed only when it yields more than a single common's dust.
constexpr uint32_t kMinimumDust = 6;
// The safe strategy keeps one copy of a Legendary card and kQuota copies of any other rarity,
// counting normal and golden copies together.
constexpr uint32_t kLegendaryQuota = 1;
constexpr uint32_t kQuota = 2;
// Only the exact upper-case prefix is stripped when matching deck ids; a lower-case "core_" stays
// in the bare id.
constexpr std::string_view kCorePrefix = "CORE_";

// read_preference casts the matched index straight to SafePreference, so these names must follow
// the enumeration's order.
constexpr std::string_view kPreferenceNames[] = {"PreferNormal", "PreferGolden"};

// The pattern with each "{}" replaced by the next value.
std::pmr::string format(std::pmr::memory_resource& memory, std::string_view pattern,
                        std::initializer_list<uint32_t> values) {
    // kDigits is 10 because that is the most digits a uint32_t value needs; 4294967295 has exactly
    // ten.
    constexpr std::string_view kHole = "{}";
    constexpr size_t kDigits = 10;
    std::pmr::string out(&memory);
    out.reserve(pattern.size() + values.size() * kDigits);
    auto value = values.begin();
    size_t start = 0;
    // The loop ends at the first missing hole or the first missing value. With fewer values than
    // holes, the rest of the pattern, holes included, is copied unchanged; extra values are
    // ignored. For example, pattern "a{}b{}" with values {3, 15} gives "a3b15".
    for (size_t hole = pattern.find(kHole); hole != std::string_view::npos && value != values.end();
         hole = pattern.find(kHole, start)) {
        out.append(pattern.substr(start, hole - start));
        char digits[kDigits];
        // to_chars cannot fail here because the buffer fits any uint32_t, so its end pointer alone
        // marks the digits to append.
        out.append(digits, std::to_chars(digits, digits + kDigits, *value++).ptr);
        start = hole + kHole.size();
    }
    out.append(pattern.substr(start));
    return out;
}

// Rounded to the nearest integer with halves away from zero, saturating.
uint32_t dust_units(float value) {
    // std::round takes halves away from zero, so 2.5 gives 3 and 0.5 gives 1.
    float rounded = std::round(value);
    // This also catches NaN, which fails every comparison, so NaN gives 0 just like zero or a
    // negative value.
    if (!(rounded > 0)) return 0;
    // The float nearest this limit is 2^32 itself, so any rounded value at or past it saturates
    // instead of overflowing the cast.
    if (rounded >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rounded);
}

// What decides a target's place in a plan, with the item's index. Dust and
// golden copies are packed into one number, and the name's first eight bytes
// into another (zeros after a shorter name, which order as the bytes do), so
// that most comparisons are between numbers: most targets of a collection
// share their dust and copies.
struct OrderKey {
    // Dust sits in the high 32 bits and golden copies in the low 32, so one comparison orders by
    // dust first and golden copies second. For example, dust 400 with 1 golden outranks dust 400
    // with 0 golden, and either outranks dust 399.
    uint64_t rank;
    // The bytes are packed first byte highest and read as unsigned, so numeric order equals byte
    // order over the first eight bytes. A shorter name pads with zeros and sorts before any longer
    // name sharing its prefix, as in "ab" before "abc".
    uint64_t name_prefix;
    // A view into the item's own name, so the items must outlive the keys and must not be moved
    // while sorting.
    std::string_view name;
    // The item's position in the caller's list, used both to break ties and as the result.
    uint32_t index;
};

constexpr int kGoldenBits = 32;
constexpr size_t kPrefixBytes = sizeof(uint64_t);
constexpr int kBitsPerByte = 8;

// Names shorter than eight bytes fill the rest with zero bytes; longer names use only their first
// eight bytes here and are fully compared only on a tie.
OrderKey order_key(uint32_t dust, uint32_t golden, std::string_view name, uint32_t index) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < kPrefixBytes; ++i) {
        const uint64_t byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
        prefix = (prefix << kBitsPerByte) | byte;
    }
    return OrderKey{(uint64_t{dust} << kGoldenBits) | golden, prefix, name, index};
}

// Highest dust first, then most golden copies, then name by bytes, as
// indices into the items: sorting small keys and moving each item once costs
// less than moving whole items inside the sort. The index breaks ties, which
// keeps the order stable.
template <typename KeyOf>
std::pmr::vector<uint32_t> plan_order(size_t count, KeyOf key_of, std::pmr::memory_resource& memory) {
    std::pmr::vector<OrderKey> keys(&memory);
    keys.reserve(count);
    for (uint32_t i = 0; i < count; ++i) keys.push_back(key_of(i));
    // rank sorts descending while both name comparisons sort ascending. The full name is compared
    // only when the eight-byte prefixes are equal, and the index makes the comparator a strict
    // total order.
    std::sort(keys.begin(), keys.end(), [](const OrderKey& x, const OrderKey& y) {
        if (x.rank != y.rank) return x.rank > y.rank;
        if (x.name_prefix != y.name_prefix) return x.name_prefix < y.name_prefix;
        if (const int names = x.name.compare(y.name); names != 0) return names < 0;
        return x.index < y.index;
    });
    std::pmr::vector<uint32_t> order(&memory);
    order.reserve(count);
    // The result lists item indices in plan order; the keys themselves are discarded.
    for (const OrderKey& key : keys) order.push_back(key.index);
    return order;
}

// A card a strategy takes, before the target's texts are copied.
struct Pick {
    // Points into the caller's card list, which must outlive the picks and every JSON text written
    // from them.
    const Card* card;
    uint32_t normal;
    uint32_t golden;
    uint32_t dust;
    // Allocated from the strategy's memory resource, so it lives only as long as that resource.
    std::pmr::string reason;
};

using Picks = std::pmr::vector<Pick>;

// Room for a pick of every card: pages of it that stay unused are never
// touched, where growing the list would write every size it passes through.
Picks picks_for(const std::vector<Card>& cards, std::pmr::memory_resource& memory) {
    // An empty list with capacity for one pick per card, so push_back never reallocates.
    Picks picks(&memory);
    picks.reserve(cards.size());
    return picks;
}

std::pmr::vector<uint32_t> pick_order(const Picks& picks, std::pmr::memory_resource& memory) {
    return plan_order(
        picks.size(),
        [&picks](uint32_t i) { return order_key(picks[i].dust, picks[i].golden, picks[i].card->name, i); },
        memory);
}

// A plan with the picks' three totals and no targets yet.
DisenchantPlan plan_totals(const Picks& picks) {
    // The totals are summed over every pick in pick order; the targets are left for finish or the
    // JSON writer to fill.
    DisenchantPlan plan;
    for (const Pick& p : picks) {
        plan.total_normal_count += p.normal;
        plan.total_golden_count += p.golden;
        plan.total_dust += p.dust;
    }
    return plan;
}

DisenchantPlan finish(const Picks& picks) {
    DisenchantPlan plan = plan_totals(picks);
    plan.targets.reserve(picks.size());
    // The order is built on the global heap because it lives only for this loop, whatever resource
    // the picks used.
    for (uint32_t index : pick_order(picks, *std::pmr::new_delete_resource())) {
        const Pick& p = picks[index];
        // Each reason is copied into a std::string so the plan owns it. Picks never include gift
        // cards, so is_gift_card is written as false.
        plan.targets.push_back(DisenchantTarget{p.card->id, p.card->name, p.card->name_en, p.card->rarity,
                                                p.normal, p.golden, p.dust, std::string(p.reason), false,
                                                p.card->is_in_current_standard});
    }
    return plan;
}

// The five spellings under which a deck id and a card id match.
std::array<std::string, 5> id_variants(const std::string& id) {
    // Repeated prefixes are all stripped, so "CORE_CORE_AB_1" gives the bare id "AB_1".
    std::string bare = id;
    while (bare.starts_with(kCorePrefix)) bare.erase(0, kCorePrefix.size());
    // For "ab_1" the five spellings are "ab_1", "AB_1", "ab_1", "AB_1" and "CORE_ab_1"; the set
    // keeps only distinct ones.
    return {id, ascii_upper(id), bare, ascii_upper(bare), std::string(kCorePrefix) + bare};
}

// A transparent hash plus std::equal_to<> lets the set be searched by string_view without building
// a std::string for each probe.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using DeckIdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Upper-casing only changes text that has an ASCII lower-case letter, so without one the
// upper-case probe would repeat the plain one.
bool has_lower_case(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Whether any spelling of the card's id is among the deck ids; builds a new
// text only where a spelling differs from one already at hand.
bool used_in_decks(const DeckIdSet& deck_ids, const std::string& id) {
    // The probes cover the same five spellings id_variants makes; a match between any spelling of
    // the card id and any stored deck-id spelling counts.
    if (deck_ids.count(std::string_view(id))) return true;
    if (has_lower_case(id) && deck_ids.count(std::string_view(ascii_upper(id)))) return true;
    std::string_view bare = id;
    while (bare.starts_with(kCorePrefix)) bare.remove_prefix(kCorePrefix.size());
    if (deck_ids.count(bare)) return true;
    if (has_lower_case(bare) && deck_ids.count(std::string_view(ascii_upper(bare)))) return true;
    return deck_ids.count(std::string_view(std::string(kCorePrefix) + std::string(bare))) > 0;
}

}  // namespace

uint32_t estimate_disenchant_dust(const Card& card, uint32_t normal, uint32_t golden) {
    // A multiplier that is zero, negative or NaN falls back to 1.
    const float m = card.refund_multiplier > 0 ? card.refund_multiplier : 1.0f;
    // The rarity's numeric value must be below kRarityCount to index the dust tables.
    const size_t r = static_cast<size_t>(card.rarity);
    const float a = kNormalDust[r] * static_cast<float>(normal) * m;
    const float b = kGoldenDust[r] * static_cast<float>(golden) * m;
    // Normal and golden dust are rounded separately and then added. For example, 1 normal copy at
    // 20 dust with multiplier 1.25 gives 25, and 2 golden copies at 50 add 100, for a total of
    // 125.
    return dust_units(a) + dust_units(b);
}

void sort_disenchant_targets(std::vector<DisenchantTarget>& targets) {
    // The order is the same one finish uses, so a plan sorted here matches a freshly built one.
    const auto order = plan_order(
        targets.size(),
        [&targets](uint32_t i) {
            return order_key(targets[i].estimated_dust, targets[i].disenchant_golden, targets[i].card_name, i);
        },
        *std::pmr::new_delete_resource());
    std::vector<DisenchantTarget> sorted;
    sorted.reserve(targets.size());
    // Each target is moved out once into the new list, which then replaces the old one.
    for (uint32_t index : order) sorted.push_back(std::move(targets[index]));
    targets = std::move(sorted);
}

namespace {

Picks safe_picks(const std::vector<Card>& cards, const SafeStrategyConfig& config,
                 std::pmr::memory_resource& memory) {
    Picks picks = picks_for(cards, memory);
    // The uncraftable view is fetched once and consulted for every card.
    const auto uncraftable = collection::uncraftable_view();
    for (const Card& card : cards) {
        // Cards that cannot be crafted and gift cards are never proposed by either strategy.
        if (!card.is_craftable || card.is_gift_card) continue;
        const bool normal_blocked = uncraftable.normal(card.id);
        const bool golden_blocked = uncraftable.golden(card.id);
        // Standard cards, or every card when keep_wild_cards is set, keep a quota; wild cards that
        // are not kept lose every copy in the else branch.
        if (config.keep_wild_cards || card.is_in_current_standard) {
            const uint32_t quota = card.rarity == Rarity::Legendary ? kLegendaryQuota : kQuota;
            // The sum is widened to 64 bits so two large counts cannot wrap around and look like a
            // small total.
            if (uint64_t{card.normal_count} + card.golden_count <= quota) continue;
            uint32_t surplus_normal = 0, surplus_golden = 0;
            std::pmr::string reason(&memory);
            if (config.preference == SafePreference::PreferGolden) {
                // Golden copies fill the quota first and normal copies take what is left. For
                // example, quota 2 with 1 golden and 3 normal keeps 1 golden and 1 normal, and
                // proposes 2 normal.
                const uint32_t kept_golden = std::min(quota, card.golden_count);
                // A blocked finish proposes none of its surplus, and the reason text shows it as
                // 0.
                surplus_golden = golden_blocked ? 0 : card.golden_count - kept_golden;
                const uint32_t kept_normal = std::min(quota - kept_golden, card.normal_count);
                surplus_normal = normal_blocked ? 0 : card.normal_count - kept_normal;
                reason = format(memory, "安全模式(留金分普): 保留{}金{}普，分解多余{}金{}普",
                                {kept_golden, kept_normal, surplus_golden, surplus_normal});
            } else {
                // Normal copies fill the quota first. For example, quota 2 with 3 normal and 1
                // golden keeps 2 normal and no golden, and proposes 1 normal and 1 golden.
                const uint32_t kept_normal = std::min(quota, card.normal_count);
                surplus_normal = normal_blocked ? 0 : card.normal_count - kept_normal;
                const uint32_t kept_golden = std::min(quota - kept_normal, card.golden_count);
                surplus_golden = golden_blocked ? 0 : card.golden_count - kept_golden;
                reason = format(memory, "安全模式(留普分金): 保留{}普{}金，分解多余{}普{}金",
                                {kept_normal, kept_golden, surplus_normal, surplus_golden});
            }
            if (surplus_normal == 0 && surplus_golden == 0) continue;
            const uint32_t dust = estimate_disenchant_dust(card, surplus_normal, surplus_golden);
            // Picks worth less than kMinimumDust are dropped even when they have surplus copies.
            if (dust < kMinimumDust) continue;
            picks.push_back(Pick{&card, surplus_normal, surplus_golden, dust, std::move(reason)});
        } else {
            // Every craftable copy of the wild card is proposed, minus any finish the uncraftable
            // view blocks.
            const uint32_t normal = normal_blocked ? 0 : card.normal_count;
            const uint32_t golden = golden_blocked ? 0 : card.golden_count;
            if (normal == 0 && golden == 0) continue;
            const uint32_t dust = estimate_disenchant_dust(card, normal, golden);
            if (dust < kMinimumDust) continue;
            picks.push_back(Pick{&card, normal, golden, dust,
                                 format(memory, "退环境分解: 分解全部{}普{}金狂野卡", {normal, golden})});
        }
    }
    return picks;
}

Picks aggressive_picks(const std::vector<Card>& cards, const std::vector<Deck>& decks,
                       const AggressiveStrategyConfig& config, std::pmr::memory_resource& memory) {
    // With no cards or no requested rarity, nothing can be picked, so an empty list returns before
    // the deck ids are built.
    if (cards.empty() || config.rarities.empty()) return Picks(&memory);
    Picks picks = picks_for(cards, memory);
    DeckIdSet deck_ids;
    // Deck ids are stored under all five spellings of each id, so one lookup set answers for every
    // spelling.
    if (config.keep_deck_cards)
        for (const Deck& deck : decks)
            for (const std::string& id : deck.card_ids)
                for (std::string& variant : id_variants(id)) deck_ids.insert(std::move(variant));
    // The rarity list becomes a lookup table; duplicate rarities in the config simply set the same
    // entry twice.
    bool requested[collection::kRarityCount] = {};
    for (Rarity r : config.rarities) requested[static_cast<size_t>(r)] = true;
    const auto uncraftable = collection::uncraftable_view();
    for (const Card& card : cards) {
        if (!card.is_craftable || card.is_gift_card) continue;
        if (config.wild_only && card.is_in_current_standard) continue;
        if (!requested[static_cast<size_t>(card.rarity)]) continue;
        // A card is kept when any spelling of its id appears in a deck. When no deck supplies an
        // id, the check is skipped and nothing is protected.
        if (config.keep_deck_cards && !deck_ids.empty() && used_in_decks(deck_ids, card.id)) continue;
        const uint32_t normal = uncraftable.normal(card.id) ? 0 : card.normal_count;
        const uint32_t golden = uncraftable.golden(card.id) ? 0 : card.golden_count;
        // The blocked counts are zeroed before this test, so a card blocked in both finishes, or
        // with no copies, is passed over.
        if (normal == 0 && golden == 0) continue;
        const uint32_t dust = estimate_disenchant_dust(card, normal, golden);
        if (dust < kMinimumDust) continue;
        picks.push_back(Pick{&card, normal, golden, dust,
                             format(memory, "激进模式: 未在任何现有卡组中，全部分解 ({}普/{}金)", {normal, golden})});
    }
    return picks;
}

}  // namespace

DisenchantPlan evaluate_safe(const std::vector<Card>& cards, const SafeStrategyConfig& config) {
    // The global heap serves here because finish copies every reason out before the picks are
    // released.
    return finish(safe_picks(cards, config, *std::pmr::new_delete_resource()));
}

DisenchantPlan evaluate_aggressive(const std::vector<Card>& cards, const std::vector<Deck>& decks,
                                   const AggressiveStrategyConfig& config) {
    return finish(aggressive_picks(cards, decks, config, *std::pmr::new_delete_resource()));
}

Json serialize_disenchant_target(const DisenchantTarget& t) {
    // Members are appended in order to a reserved object: a plan may hold
    // thousands of targets and answers on the main thread.
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    // Reserves room for the ten members appended below.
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

namespace {

// What a target's text is written from: a target, or a card a strategy
// takes with its counts.
struct TargetText {
    // These views borrow from the target or card they were made from and must not outlive it.
    std::string_view card_id;
    std::string_view card_name;
    const std::optional<std::string>& card_name_en;
    Rarity rarity;
    uint32_t disenchant_normal;
    uint32_t disenchant_golden;
    uint32_t estimated_dust;
    std::string_view reason;
    bool is_gift_card;
    bool is_in_current_standard;
};

TargetText target_text(const DisenchantTarget& t) {
    return TargetText{t.card_id,           t.card_name,         t.card_name_en,
                      t.rarity,            t.disenchant_normal, t.disenchant_golden,
                      t.estimated_dust,    t.reason,            t.is_gift_card,
                      t.is_in_current_standard};
}

TargetText target_text(const Pick& p) {
    // is_gift_card is false for the same reason as in finish: gift cards never become picks.
    return TargetText{p.card->id, p.card->name, p.card->name_en, p.card->rarity, p.normal,
                      p.golden,   p.dust,       p.reason,        false,          p.card->is_in_current_standard};
}

// Member for member what serialize_disenchant_target builds.
void write_target(json::JsonWriter& w, const TargetText& t) {
    // Members are written in the same order and with the same names as
    // serialize_disenchant_target, so both forms give the same JSON.
    w.open_object();
    w.key("card_id");
    w.string(t.card_id);
    w.key("card_name");
    w.string(t.card_name);
    w.key("card_name_en");
    w.optional_string(t.card_name_en);
    w.key("rarity");
    w.string(collection::rarity_name(t.rarity));
    w.key("disenchant_normal");
    w.number(uint64_t{t.disenchant_normal});
    w.key("disenchant_golden");
    w.number(uint64_t{t.disenchant_golden});
    w.key("estimated_dust");
    w.number(uint64_t{t.estimated_dust});
    w.key("reason");
    w.string(t.reason);
    w.key("is_gift_card");
    w.boolean(t.is_gift_card);
    w.key("is_in_current_standard");
    w.boolean(t.is_in_current_standard);
    w.close_object();
}

// The plan's members around its targets, which `write_targets` writes.
template <typename WriteTargets>
void write_plan(json::JsonWriter& w, const DisenchantPlan& totals, WriteTargets write_targets) {
    // targets comes first, then the three totals; plan_answer appends plan_digest after them by
    // replacing the closing brace.
    w.open_object();
    w.key("targets");
    w.open_array();
    write_targets();
    w.close_array();
    w.key("total_normal_count");
    w.number(uint64_t{totals.total_normal_count});
    w.key("total_golden_count");
    w.number(uint64_t{totals.total_golden_count});
    w.key("total_dust");
    w.number(uint64_t{totals.total_dust});
    w.close_object();
}

// About the length of one target's text (its member names alone take 180
// bytes), reserved up front so that the answer grows without copies.
constexpr size_t kTargetBytes = 320;

// The picks as finish() would make them a plan, written straight from the
// cards: the targets' texts are never copied.
std::string picks_json_text(const Picks& picks, std::pmr::memory_resource& memory) {
    // The order and totals are computed exactly as finish computes them, so this text equals the
    // one disenchant_plan_json_text writes for finish's plan.
    const auto order = pick_order(picks, memory);
    const DisenchantPlan totals = plan_totals(picks);
    return json::page_json_text(picks.size() * kTargetBytes, [&](json::JsonWriter& w) {
        write_plan(w, totals, [&] {
            for (uint32_t index : order) {
                w.element();
                write_target(w, target_text(picks[index]));
            }
        });
    });
}

}  // namespace

std::string disenchant_plan_json_text(const DisenchantPlan& plan) {
    // The targets are written in their stored order and the totals as stored; neither is re-sorted
    // nor recomputed.
    return json::page_json_text(plan.targets.size() * kTargetBytes, [&plan](json::JsonWriter& w) {
        write_plan(w, plan, [&] {
            for (const DisenchantTarget& target : plan.targets) {
                w.element();
                write_target(w, target_text(target));
            }
        });
    });
}

std::string evaluate_safe_json_text(const std::vector<Card>& cards, const SafeStrategyConfig& config,
                                    std::pmr::memory_resource& memory) {
    // The picks and the order come from the caller's memory resource, so the cards must stay alive
    // until the text is returned.
    return picks_json_text(safe_picks(cards, config, memory), memory);
}

std::string evaluate_aggressive_json_text(const std::vector<Card>& cards, const std::vector<Deck>& decks,
                                          const AggressiveStrategyConfig& config,
                                          std::pmr::memory_resource& memory) {
    return picks_json_text(aggressive_picks(cards, decks, config, memory), memory);
}

namespace {

// A wrongly shaped preference is told by the shape the front end should
// have sent: "string or map", or "map with a single key".
Result<SafePreference> read_preference(od::value value, std::string_view json) {
    // The matched name's index becomes the enumeration value, which is why kPreferenceNames is
    // kept in SafePreference's order.
    return static_cast<SafePreference>(TRY(
        json::read_json_variant(value, json, kPreferenceNames, "SafePreference",
                                "`PreferNormal` or `PreferGolden`", json::VariantShapeErrors::StringOrMap)));
}

// The index each reader callback receives is its field's position in this table, so the callback's
// cases must follow this order.
constexpr json::FieldSpec kSafeConfigFields[] = {{"preference", true}, {"keep_wild_cards", true}};

Result<SafeStrategyConfig> read_safe_config(od::value value, std::string_view json) {
    return json::read_record<SafeStrategyConfig>(
        value, json, "SafeStrategyConfig", kSafeConfigFields,
        [](unsigned index, od::value v, std::string_view j, SafeStrategyConfig& config) -> Result<void> {
            // Index 0 is preference; every other index goes to keep_wild_cards.
            if (index == 0) {
                config.preference = TRY(read_preference(v, j));
                return success();
            }
            return json::read_json_bool_into(v, j, config.keep_wild_cards);
        },
        json::ArrayForm::AcceptedUpToFields);
}

constexpr json::FieldSpec kAggressiveConfigFields[] = {
    {"keep_deck_cards", true}, {"rarities", true}, {"wild_only", true}};

Result<AggressiveStrategyConfig> read_aggressive_config(od::value value, std::string_view json) {
    return json::read_record<AggressiveStrategyConfig>(
        value, json, "AggressiveStrategyConfig", kAggressiveConfigFields,
        [](unsigned index, od::value v, std::string_view j,
           AggressiveStrategyConfig& config) -> Result<void> {
            switch (index) {
                case 0:
                    return json::read_json_bool_into(v, j, config.keep_deck_cards);
                case 1:
                    // The rarities are read as a list through read_rarity. An empty list reads
                    // successfully and makes the aggressive strategy pick nothing.
                    config.rarities = TRY(json::read_json_list<Rarity>(v, j, collection::read_rarity));
                    return success();
                default:
                    return json::read_json_bool_into(v, j, config.wild_only);
            }
        },
        json::ArrayForm::AcceptedUpToFields);
}

// Indices 0 to 9 follow this table, matching the cases in read_target_field.
constexpr json::FieldSpec kTargetFields[] = {
    {"card_id", true},           {"card_name", true},
    {"card_name_en", false},     {"rarity", true},
    {"disenchant_normal", true}, {"disenchant_golden", true},
    {"estimated_dust", true},    {"reason", true},
    {"is_gift_card", false},     {"is_in_current_standard", false},
};

Result<void> read_target_field(unsigned index, od::value value, std::string_view json, DisenchantTarget& t) {
    switch (index) {
        case 0:
            return json::read_json_string_into(value, json, t.card_id);
        case 1:
            return json::read_json_string_into(value, json, t.card_name);
        case 2:
            // A missing or null English name becomes an absent optional.
            t.card_name_en = TRY(json::read_json_optional_string(value, json));
            return success();
        case 3:
            t.rarity = TRY(collection::read_rarity(value, json));
            return success();
        case 4:
            return json::read_json_u32_into(value, json, t.disenchant_normal);
        case 5:
            return json::read_json_u32_into(value, json, t.disenchant_golden);
        case 6:
            return json::read_json_u32_into(value, json, t.estimated_dust);
        case 7:
            return json::read_json_string_into(value, json, t.reason);
        // Present flags must be booleans; null is refused.
        case 8:
            return json::read_json_bool_into(value, json, t.is_gift_card);
        // The default case handles index 9, is_in_current_standard.
        default:
            return json::read_json_bool_into(value, json, t.is_in_current_standard);
    }
}

Result<DisenchantTarget> read_target(od::value value, std::string_view json) {
    return json::read_record<DisenchantTarget>(value, json, "DisenchantTarget", kTargetFields,
                                               read_target_field, json::ArrayForm::AcceptedUpToFields);
}

constexpr json::FieldSpec kPlanFields[] = {
    {"targets", true}, {"total_normal_count", true}, {"total_golden_count", true}, {"total_dust", true}};

// The totals are read as sent; nothing checks them against the sum of the targets.
Result<DisenchantPlan> read_plan(od::value value, std::string_view json) {
    return json::read_record<DisenchantPlan>(
        value, json, "DisenchantPlan", kPlanFields,
        [](unsigned index, od::value v, std::string_view j, DisenchantPlan& plan) -> Result<void> {
            switch (index) {
                case 0:
                    // The whole target list is read through read_target, and the first failing
                    // target fails the entire plan.
                    plan.targets = TRY(json::read_json_list<DisenchantTarget>(v, j, read_target));
                    return success();
                case 1:
                    return json::read_json_u32_into(v, j, plan.total_normal_count);
                case 2:
                    return json::read_json_u32_into(v, j, plan.total_golden_count);
                default:
                    return json::read_json_u32_into(v, j, plan.total_dust);
            }
        },
        json::ArrayForm::AcceptedUpToFields);
}

}  // namespace

// The decode_arg overloads are chosen by the type_identity tag. The Json forms read a parsed
// value, while the ArgumentText forms further down read the argument's raw text with the same
// readers.
Result<SafePreference> decode_arg(const Json& value, std::type_identity<SafePreference>) {
    return json::read_json_value<SafePreference>(value, read_preference);
}

Result<SafeStrategyConfig> decode_arg(const Json& value, std::type_identity<SafeStrategyConfig>) {
    return json::read_json_value<SafeStrategyConfig>(value, read_safe_config);
}

Result<AggressiveStrategyConfig> decode_arg(const Json& value, std::type_identity<AggressiveStrategyConfig>) {
    return json::read_json_value<AggressiveStrategyConfig>(value, read_aggressive_config);
}

// Shared by the decode_arg overload below, so a target decodes the same way either way it is
// reached.
Result<DisenchantTarget> deserialize_disenchant_target(const Json& value) {
    return json::read_json_value<DisenchantTarget>(value, read_target);
}

Result<DisenchantTarget> decode_arg(const Json& value, std::type_identity<DisenchantTarget>) {
    return deserialize_disenchant_target(value);
}

Result<DisenchantPlan> decode_arg(const Json& value, std::type_identity<DisenchantPlan>) {
    return json::read_json_value<DisenchantPlan>(value, read_plan);
}

// Reads the configuration straight from the argument's text with the same reader as the Json form
// above.
Result<SafeStrategyConfig> decode_arg(json::ArgumentText text, std::type_identity<SafeStrategyConfig>) {
    return json::read_json_argument<SafeStrategyConfig>(text, read_safe_config);
}

Result<AggressiveStrategyConfig> decode_arg(json::ArgumentText text,
                                            std::type_identity<AggressiveStrategyConfig>) {
    return json::read_json_argument<AggressiveStrategyConfig>(text, read_aggressive_config);
}

Result<DisenchantPlan> decode_arg(json::ArgumentText text, std::type_identity<DisenchantPlan>) {
    return json::read_json_argument<DisenchantPlan>(text, read_plan);
}

}  // namespace tarnwick::disenchant
