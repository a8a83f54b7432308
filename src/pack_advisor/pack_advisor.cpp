/*
 * Builds the pack advisor reply. packs_on_offer lists the Standard and Wild packs plus one pack
 * per released expansion and per fixed Wild set, and get_pack_advisor_data groups card metadata by
 * set and counts owned copies. judge then turns each pack into a JSON entry with a score, a
 * verdict, badges, reasons and a preview of missing cards. Entries are split into Standard and
 * Wild lists, each sorted by score with ties kept in pack order, and the top entry of each list
 * may gain a top-pick badge. The per-rarity arrays below are all indexed Common, Rare, Epic,
 * Legendary.
 */
#include "pack_advisor/pack_advisor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.hpp"
#include "card_data/store.hpp"
#include "collection/cache.hpp"
#include "collection/uncraftable.hpp"

namespace tarnwick::pack_advisor {
namespace {

using collection::Json;

// Each array below is indexed in the order of kRarityTexts, and judge combines them per rarity
// bucket.
constexpr size_t kRarities = 4;
constexpr std::array<double, kRarities> kCardsPerPack = {3.57, 1.14, 0.21, 0.08};
constexpr std::array<double, kRarities> kCraftCost = {40, 100, 400, 1600};
constexpr std::array<double, kRarities> kDuplicateDust = {5, 20, 100, 400};
constexpr std::array<const char*, kRarities> kRarityTexts = {"Common", "Rare", "Epic", "Legendary"};
// kMaxNewCards caps new_cards and scales its part of the score. kDustFloor and kDustSpan map the
// dust value onto 0..1, so a value of 90 or less earns nothing and a value of 470 or more earns
// the full dust part.
constexpr double kMaxNewCards = 5;
constexpr double kNewCardsWeight = 0.45;
constexpr double kDustWeight = 0.55;
constexpr double kDustFloor = 90;
constexpr double kDustSpan = 380;
constexpr double kRecommendedNewCards = 0.5;
constexpr double kTopPickScore = 50;
constexpr size_t kPreviewCards = 8;

// The Wild pack's sets start with this list, and packs_on_offer then appends every released
// expansion's set, so a set may appear twice.
constexpr std::array<const char*, 28> kWildPackSets = {"EXPERT1",
                                                       "LEGACY",
                                                       "GVG",
                                                       "TGT",
                                                       "OG",
                                                       "GANGS",
                                                       "UNGORO",
                                                       "ICECROWN",
                                                       "LOOTAPALOOZA",
                                                       "GILNEAS",
                                                       "BOOMSDAY",
                                                       "TROLL",
                                                       "DALARAN",
                                                       "ULDUM",
                                                       "DRAGONS",
                                                       "BLACK_TEMPLE",
                                                       "SCHOLOMANCE",
                                                       "DARKMOON_FAIRE",
                                                       "THE_BARRENS",
                                                       "STORMWIND",
                                                       "ALTERAC_VALLEY",
                                                       "THE_SUNKEN_CITY",
                                                       "REVENDRETH",
                                                       "RETURN_OF_THE_LICH_KING",
                                                       "BATTLE_OF_THE_BANDS",
                                                       "TITANS",
                                                       "WILD_WEST",
                                                       "WONDERS"};

struct FixedPack {
    const char* set;
    const char* name;
    const char* name_en;
};
// Each entry becomes a single-set Wild pack, added after the per-expansion packs.
constexpr FixedPack kFixedWildPacks[] = {
    {"WILD_WEST", "决战荒芜之地", "Showdown in the Badlands"},
    {"TITANS", "泰坦诸神", "TITANS"},
    {"BATTLE_OF_THE_BANDS", "传奇音乐节", "Festival of Legends"},
    {"RETURN_OF_THE_LICH_KING", "巫妖王的进军", "March of the Lich King"},
    {"THE_SUNKEN_CITY", "探寻沉没之城", "Voyage to the Sunken City"},
};

struct Pack {
    std::string id;
    std::string name;
    std::string name_en;
    std::vector<std::string> sets;
    bool standard = false;
};

// id and meta point into the card metadata grouped by the caller. copies is how many more copies
// complete the card.
struct Missing {
    const std::string* id;
    const card_db::RawCardMeta* meta;
    uint32_t copies;
};

struct Advice {
    Json json;
    double score = 0;
    bool recommended = false;
};

// std::round rounds halves away from zero, e.g. 36.5 becomes 37.
double round_half_away(double value) { return std::round(value); }

// Any rarity text other than the three named ones ranks lowest, the same as Common.
int rarity_rank(const std::string& rarity) {
    if (rarity == "Legendary") return 4;
    if (rarity == "Epic") return 3;
    if (rarity == "Rare") return 2;
    return 1;
}

// Formats with one decimal, e.g. 0.8925 becomes "0.9".
std::string one_decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Cards of these sets by set, built once per call.
using CardsBySet =
    std::unordered_map<std::string, std::vector<std::pair<const std::string*, const card_db::RawCardMeta*>>>;

// Counts, per rarity bucket, the copies that complete the pack's craftable cards and how many of
// them are owned. From these it derives the expected new copies per pack, a dust value and a
// score, and writes them all into the pack's JSON.
Advice judge(const Pack& pack, const CardsBySet& by_set,
             const std::unordered_map<std::string, uint32_t>& owned_map) {
    std::array<uint32_t, kRarities> total{}, owned{};
    std::vector<Missing> missing;
    // The Wild pack names some sets twice (a fixed set that the catalogue
    // lists as well); each card of the pack still counts once.
    std::unordered_set<std::string_view> walked;
    for (const std::string& set : pack.sets) {
        if (!walked.insert(set).second) continue;
        auto cards = by_set.find(set);
        if (cards == by_set.end()) continue;
        for (const auto& [id, meta] : cards->second) {
            // Skips free, uncraftable and gift cards, judged both by their metadata flags and by
            // the collection's set and id lists.
            if (meta->free || meta->never_craftable || meta->normal_uncraftable ||
                collection::is_never_craftable_set(meta->set) || id->starts_with("GIFT_") ||
                collection::in_normal_uncraftable_set(*id))
                continue;
            // A rarity outside the four texts leaves bucket at kRarities, and the card is skipped.
            size_t bucket = kRarities;
            for (size_t k = 0; k < kRarities; ++k)
                if (meta->rarity == kRarityTexts[k]) bucket = k;
            if (bucket == kRarities) continue;
            // A Legendary is complete at one copy and any other rarity at two. Owned copies are
            // capped at that, so surplus copies never raise the count.
            const uint32_t complete = meta->rarity == "Legendary" ? 1 : 2;
            auto it = owned_map.find(*id);
            const uint32_t have = std::min(complete, it == owned_map.end() ? 0u : it->second);
            total[bucket] += complete;
            owned[bucket] += have;
            if (have < complete) missing.push_back({id, meta, complete - have});
        }
    }
    std::array<double, kRarities> expected{};
    Json stats[kRarities];
    double new_cards = 0;
    uint64_t sum_total = 0, sum_owned = 0;
    for (size_t k = 0; k < kRarities; ++k) {
        // m is never negative, since owned never exceeds total.
        const uint32_t m = total[k] - owned[k];
        // An empty bucket counts as complete.
        const double completion = total[k] == 0 ? 1.0 : std::min(double(owned[k]) / total[k], 1.0);
        // Takes the missing share times the bucket's per-pack figure, capped at m. For example, 50
        // of 200 common copies missing gives 50 × 3.57 / 200 = 0.8925.
        expected[k] = owned[k] >= total[k] ? 0.0 : std::min(m * kCardsPerPack[k] / total[k], double(m));
        new_cards += expected[k];
        sum_total += total[k];
        sum_owned += owned[k];
        stats[k] =
            Json{{"total", total[k]}, {"owned", owned[k]}, {"missing", m}, {"completion_rate", completion}};
    }
    new_cards = std::min(new_cards, kMaxNewCards);
    // overall is taken from the raw bucket sums, not from the capped new_cards.
    const double overall = sum_total == 0 ? 1.0 : std::min(double(sum_owned) / double(sum_total), 1.0);
    double value = 0;
    // Adds the craft cost of each expected new copy and the duplicate dust for the rest of the
    // bucket's per-pack figure. A common bucket with expected 0.8925 gives 0.8925 × 40 + 2.6775 ×
    // 5 ≈ 49.1.
    for (size_t k = 0; k < kRarities; ++k)
        value +=
            expected[k] * kCraftCost[k] + std::max(kCardsPerPack[k] - expected[k], 0.0) * kDuplicateDust[k];
    double score = 0;
    // A pack with no expected new copies scores 0 whatever its dust value. For example, new_cards
    // 1.0 and value 280 give a = 0.2 and b = 0.5, so 9 + 27.5 = 36.5, which rounds to 37.
    if (new_cards != 0) {
        const double a = std::clamp(new_cards / kMaxNewCards, 0.0, 1.0);
        const double b = std::clamp((value - kDustFloor) / kDustSpan, 0.0, 1.0);
        score = round_half_away(a * 100 * kNewCardsWeight + b * 100 * kDustWeight);
    }
    // Complete Commons and Rares rule out a recommendation even while Epics or Legendaries are
    // still missing.
    const bool commons_rares_complete = owned[0] >= total[0] && owned[1] >= total[1];
    const bool recommended = new_cards >= kRecommendedNewCards && !commons_rares_complete;
    Json badges = Json::array(), badges_en = Json::array();
    if (commons_rares_complete) {
        badges.push_back("蓝白已全齐");
        badges_en.push_back("Commons & Rares Complete");
    }
    // Every unrecommended pack gets the Not Recommended badge, so a pack with complete Commons and
    // Rares carries both badges.
    if (!recommended) {
        badges.push_back("不建议购买");
        badges_en.push_back("Not Recommended");
    }
    std::string reason, reason_en;
    // The reason covers one of three cases: recommended, fully complete (overall exactly 1), or
    // low gain.
    if (recommended) {
        const std::string missing_commons = std::to_string(total[0] - owned[0]);
        const std::string missing_rares = std::to_string(total[1] - owned[1]);
        reason = "尚缺 " + missing_commons + " 张普通、" + missing_rares +
                 " 张稀有卡。按不假设重复保护的模型，平均新增约 " + one_decimal(new_cards) + " 张/包。";
        reason_en = "Missing " + missing_commons + " common and " + missing_rares +
                    " rare copies. Reference estimate without assuming duplicate protection: " +
                    one_decimal(new_cards) + " new copies/pack.";
    } else if (overall == 1.0) {
        reason = "该卡包可收集卡牌已全齐，建议保留金币。";
        reason_en = "This pack's collectible cards are complete. Save your gold.";
    } else {
        reason = "按收藏补全目标，新增卡牌收益较低，建议保留金币或直接合成目标卡牌。";
        reason_en = "Low collection gain. Save gold or craft the specific cards you need.";
    }
    // Orders missing cards by rarity rank descending, then cost descending, then name, so the
    // preview shows the rarest and costliest cards first.
    std::stable_sort(missing.begin(), missing.end(), [](const Missing& x, const Missing& y) {
        const int rx = rarity_rank(x.meta->rarity), ry = rarity_rank(y.meta->rarity);
        if (rx != ry) return rx > ry;
        if (x.meta->cost != y.meta->cost) return x.meta->cost > y.meta->cost;
        return x.meta->name < y.meta->name;
    });
    Json preview = Json::array();
    for (size_t i = 0; i < missing.size() && i < kPreviewCards; ++i) {
        const Missing& card = missing[i];
        preview.push_back(
            Json{{"id", *card.id},
                 {"name", card.meta->name},
                 {"name_en", card.meta->english_name.empty() ? Json(nullptr) : Json(card.meta->english_name)},
                 {"rarity", card.meta->rarity},
                 {"cost", card.meta->cost},
                 {"card_class", card.meta->card_class},
                 {"missing_copies", card.copies}});
    }
    Json out = Json::object();
    out["pack_id"] = pack.id;
    out["pack_name"] = pack.name;
    out["pack_name_en"] = pack.name_en;
    out["is_standard"] = pack.standard;
    out["sets"] = pack.sets;
    out["purchase_recommended"] = recommended;
    out["score"] = score;
    // The new-card figure is rounded to one decimal, the completion rate to three and the dust
    // value to a whole number. packs_to_rare_complete is always null.
    out["expected_new_cards"] = round_half_away(new_cards * 10) / 10;
    out["expected_dust_value"] = round_half_away(value);
    out["overall_completion_rate"] = round_half_away(overall * 1000) / 1000;
    out["packs_to_rare_complete"] = nullptr;
    out["commons"] = stats[0];
    out["rares"] = stats[1];
    out["epics"] = stats[2];
    out["legendaries"] = stats[3];
    out["badges"] = std::move(badges);
    out["badges_en"] = std::move(badges_en);
    out["recommendation_reason"] = reason;
    out["recommendation_reason_en"] = reason_en;
    out["missing_preview_cards"] = std::move(preview);
    return Advice{std::move(out), score, recommended};
}

// Adds the badge at the front of the first entry only, and only when that entry is recommended and
// scores at least kTopPickScore. The list must already be sorted by score.
void top_pick(std::vector<Advice>& list, const char* badge, const char* badge_en) {
    if (list.empty() || !list.front().recommended || list.front().score < kTopPickScore) return;
    Json& json = list.front().json;
    json["badges"].insert(json["badges"].begin(), badge);
    json["badges_en"].insert(json["badges_en"].begin(), badge_en);
}

std::vector<Pack> packs_on_offer(uint64_t now) {
    const auto expansions = card_data::list_expansions();
    auto released = [now](const card_data::Expansion& e) { return e.release <= now; };
    // A set is in Standard when it is "CORE", or when an expansion with that set is released and
    // is either not rotated or rotates after now.
    auto in_standard = [&](const std::string& set) {
        if (set == "CORE") return true;
        for (const auto& e : expansions)
            if (e.set == set && e.release <= now && (!e.rotated || *e.rotated > now)) return true;
        return false;
    };
    std::vector<Pack> packs;
    Pack standard{"STANDARD", "标准卡牌包", "Standard Pack", {}, true};
    Pack wild{"WILD", "狂野卡牌包", "Wild Pack", {kWildPackSets.begin(), kWildPackSets.end()}, false};
    // The Standard pack gets only Standard sets, while the Wild pack also gets every released set,
    // Standard ones included.
    for (const auto& e : expansions) {
        if (in_standard(e.set)) standard.sets.push_back(e.set);
        if (released(e)) wild.sets.push_back(e.set);
    }
    packs.push_back(std::move(standard));
    packs.push_back(std::move(wild));
    // Unreleased expansions get no pack of their own.
    for (const auto& e : expansions)
        if (released(e)) packs.push_back(Pack{e.set, e.name, e.name_en, {e.set}, in_standard(e.set)});
    for (const FixedPack& fixed : kFixedWildPacks)
        packs.push_back(Pack{fixed.set, fixed.name, fixed.name_en, {fixed.set}, false});
    return packs;
}

}  // namespace

Json get_pack_advisor_data(std::optional<std::vector<collection::Card>> cards) {
    auto collection = collection::resolve_advisor_collection(std::move(cards));
    Json reply = Json::object();
    reply["collection_available"] = collection.collection_available;
    reply["collection_updated_at"] =
        collection.collection_updated_at ? Json(*collection.collection_updated_at) : Json(nullptr);
    // Without an available collection, the reply keeps the collection fields and returns empty
    // pack lists.
    if (!collection.collection_available) {
        reply["best_standard_pack"] = nullptr;
        reply["standard_packs"] = Json::array();
        reply["wild_packs"] = Json::array();
        return reply;
    }
    // Clamps a negative clock reading to 0 before the unsigned conversion.
    const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(0, unix_time_seconds()));
    std::unordered_map<std::string, uint32_t> owned_map;
    // Normal and golden copies count together. Cards with none are left out, and judge then treats
    // them as 0 owned.
    for (const auto& card : collection.cards) {
        const uint32_t sum = card.normal_count + card.golden_count;
        if (sum != 0) owned_map[card.id] = sum;
    }
    auto data = card_data::current_card_data();
    const auto packs = packs_on_offer(now);
    CardsBySet by_set;
    // Creates an empty entry for every set any pack names, so the metadata loop below files only
    // cards of offered sets.
    for (const Pack& pack : packs)
        for (const std::string& set : pack.sets) by_set.try_emplace(set);
    // by_set holds pointers into this metadata, and they are used only while data is in scope.
    for (const auto& [id, meta] : *data->metadata) {
        auto it = by_set.find(meta.set);
        if (it != by_set.end()) it->second.emplace_back(&id, &meta);
    }
    std::vector<Advice> standard, wild;
    // Per-expansion packs in Standard join the Standard list alongside the Standard pack.
    for (const Pack& pack : packs)
        (pack.standard ? standard : wild).push_back(judge(pack, by_set, owned_map));
    auto by_score = [](const Advice& x, const Advice& y) { return x.score > y.score; };
    std::stable_sort(standard.begin(), standard.end(), by_score);
    std::stable_sort(wild.begin(), wild.end(), by_score);
    top_pick(standard, "综合首选", "Top Recommendation");
    top_pick(wild, "狂野首选", "Wild Top Pick");
    // The best Standard pack is the highest-scoring recommended one, copied before the lists are
    // moved out. It stays null when none is recommended.
    Json best = nullptr;
    for (const Advice& advice : standard)
        if (advice.recommended) {
            best = advice.json;
            break;
        }
    Json standard_json = Json::array(), wild_json = Json::array();
    for (Advice& a : standard) standard_json.push_back(std::move(a.json));
    for (Advice& a : wild) wild_json.push_back(std::move(a.json));
    reply["best_standard_pack"] = std::move(best);
    reply["standard_packs"] = std::move(standard_json);
    reply["wild_packs"] = std::move(wild_json);
    return reply;
}

}  // namespace tarnwick::pack_advisor
