/*
 * Builds the "summon" card pool for one card from its list of summon rules. For each rule it
 * gathers candidate ids from the context zones the rule names and works out the current summon
 * cost when the cost varies. It then scans the whole catalogue through RuleScan::passes and, on
 * request, narrows that rule's matches to the highest or lowest cost. The matches from all rules
 * are sorted, cut to one card per name and wrapped with bilingual title and description lines that
 * record which zones and costs were used.
 */
#include "card_pool/summon_pool.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>

namespace tarnwick::card_pool {
namespace {

using card_db::RawCardMeta;
using card_db::SummonPoolFilter;

// Armor used as a summon cost never exceeds this: 14 armor reads as cost 10.
constexpr uint32_t kArmorCostCap = 10;
// Rules without a source drop catalogue records needing more than this many runes.
constexpr uint32_t kMaxRuneCount = 2;
constexpr std::string_view kDefaultKind = "MINION";
constexpr std::string_view kCoreSet = "CORE";
constexpr std::string_view kNeutralClass = "Neutral";
// Compared after the reprint prefix is stripped, so each prefixed copy of this id is excluded too.
constexpr std::string_view kExcludedFromPools = "TOY_330";
// A race of this value satisfies both race tests in RuleScan::passes.
constexpr std::string_view kAllRaces = "ALL";

// Lengths are compared first; each char goes through unsigned char before tolower, since a
// negative char would be undefined behaviour there.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One leading CORE_, VAN_ or WON_ removed.
std::string_view without_reprint_prefix(std::string_view card_id) {
    // Only the first matching prefix is removed, so "CORE_VAN_X" becomes "VAN_X", not "X".
    for (std::string_view prefix :
         {std::string_view("CORE_"), std::string_view("VAN_"), std::string_view("WON_")})
        if (card_id.starts_with(prefix)) return card_id.substr(prefix.size());
    return card_id;
}

// Any format containing WILD in any letter case counts as wild, so "wild" and "FT_WILD" both do;
// everything else, the empty string included, is treated as standard.
bool is_wild_format(std::string_view format) {
    std::string upper(format);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return upper.find("WILD") != std::string::npos;
}

// A source name as the rules use it: which context list it reads and how the
// description lines name it.
struct Source {
    std::string_view name;
    // build_summon_pool reads context.*own or context.*opponent depending on the rule's opponent
    // flag.
    CardIds SummonPoolContext::*own;
    CardIds SummonPoolContext::*opponent;  // the same list for sources without an opponent variant
    std::string_view label;
    std::string_view label_en;
    std::string_view opponent_label;
    std::string_view opponent_label_en;
};

// "self" and "hand_deck" have no row here: source_names and build_summon_pool handle them, and any
// other unlisted name finds no source.
constexpr Source kSources[] = {
    {"deck", &SummonPoolContext::deck, &SummonPoolContext::opponent_deck, "牌库", "deck", "对手牌库",
     "opponent deck"},
    {"hand", &SummonPoolContext::hand, &SummonPoolContext::opponent_hand, "手牌", "hand", "对手手牌",
     "opponent hand"},
    {"dead", &SummonPoolContext::dead, &SummonPoolContext::opponent_dead, "死亡记录", "death history",
     "对手死亡记录", "opponent death history"},
    {"board", &SummonPoolContext::board, &SummonPoolContext::opponent_board, "战场", "board", "对手战场",
     "opponent board"},
    {"dead_this_turn", &SummonPoolContext::dead_this_turn, &SummonPoolContext::dead_this_turn,
     "本回合死亡记录", "deaths this turn", "本回合死亡记录", "deaths this turn"},
    {"discarded", &SummonPoolContext::discarded, &SummonPoolContext::discarded, "弃牌记录", "discard history",
     "弃牌记录", "discard history"},
    {"damaged_board", &SummonPoolContext::damaged_board, &SummonPoolContext::damaged_board, "受伤随从",
     "damaged minions", "受伤随从", "damaged minions"},
    {"played_created", &SummonPoolContext::played_created, &SummonPoolContext::played_created,
     "打出的生成随从", "played generated minions", "打出的生成随从", "played generated minions"},
};

constexpr std::string_view kSelfSource = "self";
constexpr std::string_view kHandDeckSource = "hand_deck";

const Source* find_source(std::string_view name) {
    for (const Source& source : kSources)
        if (source.name == name) return &source;
    return nullptr;
}

// "hand_deck" expands to hand then deck; an empty source yields no names, so the rule scans the
// whole catalogue; any other name passes through unchecked.
std::vector<std::string_view> source_names(const SummonPoolFilter& rule) {
    if (rule.source == kHandDeckSource) return {"hand", "deck"};
    if (rule.source.empty()) return {};
    return {rule.source};
}

// The value a variable cost reads from the context, when the context has it.
std::optional<uint32_t> variable_cost_value(const SummonPoolFilter& rule, const SummonPoolContext& context) {
    // Precondition: the rule has a variable cost. Unknown names and absent context values give
    // nullopt, which the caller reports as a varying cost.
    const std::string& name = *rule.variable_cost;
    if (name == "mana") return context.mana;
    if (name == "armor") {
        if (!context.armor) return std::nullopt;
        return std::min(*context.armor, kArmorCostCap);
    }
    if (name == "corpses") {
        if (!context.corpses) return std::nullopt;
        // The corpse count is capped by max_cost when the rule has one: 7 corpses with max_cost 5
        // give 5.
        return rule.max_cost ? std::min(*context.corpses, *rule.max_cost) : *context.corpses;
    }
    if (name == "hand_size") return context.hand_size;
    // Spell damage is added to min_cost: spell damage 2 with min_cost 3 gives 5.
    if (name == "spell_damage") {
        if (!context.spell_damage) return std::nullopt;
        // Saturates rather than wrapping around on absurd inputs.
        uint64_t sum = uint64_t{*context.spell_damage} + rule.min_cost.value_or(0);
        return static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    }
    if (name == "weapon_attack") return context.weapon_attack;
    return std::nullopt;
}

// Both members point into input.catalogue, so entries hold only while the catalogue lives
// unchanged.
struct Entry {
    std::string_view card_id;
    const RawCardMeta* record;
};

// The ids a rule with a source accepts: each candidate, and for a candidate
// the catalogue lacks, its id without a reprint prefix. Built once per rule,
// so a long candidate list (a deck list of a million copies of one id) costs
// one pass, not one pass per catalogue record.
std::unordered_set<std::string_view> accepted_ids(const std::vector<std::string>& candidates,
                                                  const card_db::CardMetaMap& catalogue) {
    // The views point into candidates, which must outlive the returned set; build_summon_pool
    // keeps both within one rule's iteration. Worked: a candidate "CORE_AB_1" that the catalogue
    // lacks also admits "AB_1".
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string_view> accepted;
    for (const std::string& candidate : candidates) {
        if (!seen.insert(candidate).second) continue;
        accepted.insert(candidate);
        if (!catalogue.contains(candidate)) accepted.insert(without_reprint_prefix(candidate));
    }
    return accepted;
}

// Per-rule state for the catalogue scan; summon_cost is engaged only when the rule has a variable
// cost that the context could resolve.
struct RuleScan {
    const SummonPoolInput& input;
    const SummonPoolFilter& rule;
    const std::unordered_set<std::string_view>& accepted;
    std::optional<uint32_t> summon_cost;
    bool wild = false;
    std::string_view hero_class;

    const card_data::Expansion* expansion_row(std::string_view set) const {
        for (const card_data::Expansion& row : input.expansions)
            if (row.set == set) return &row;
        return nullptr;
    }

    // CORE always passes. A known, released expansion passes in wide mode, or when it has no
    // rotation time, or while that time is still ahead. Unknown or unreleased sets pass only in
    // wide mode (wild format or from_past) and only when wild_pool_sets lists them.
    bool passes_set(std::string_view set) const {
        const bool wide = wild || rule.from_past;
        if (set == kCoreSet) return true;
        if (const card_data::Expansion* row = expansion_row(set); row && row->release <= input.now_seconds) {
            if (wide || !row->rotated || input.now_seconds < *row->rotated) return true;
            return false;
        }
        if (!wide) return false;
        const auto& sets = wild_pool_sets();
        return std::find(sets.begin(), sets.end(), set) != sets.end();
    }

    // CORE never passes and an unknown set always does; a known set passes when its release lies
    // ahead or its rotation time has been reached.
    bool passes_from_past(std::string_view set) const {
        if (set == kCoreSet) return false;
        const card_data::Expansion* row = expansion_row(set);
        if (!row) return true;
        return row->release > input.now_seconds || (row->rotated && *row->rotated <= input.now_seconds);
    }

    bool passes_class(const RawCardMeta& card, const RawCardMeta& tested) const {
        if (rule.any_class || card.card_class == kNeutralClass ||
            equals_ignoring_ascii_case(card.card_class, hero_class))
            return true;
        return std::any_of(tested.classes.begin(), tested.classes.end(),
                           [&](const std::string& c) { return equals_ignoring_ascii_case(c, hero_class); });
    }

    // A card passes when any one of its candidate costs fits; candidate_costs explains where
    // several can come from.
    bool passes_cost(std::string_view card_id, const RawCardMeta& card) const {
        const std::vector<uint32_t> costs = candidate_costs(rule, input.context, card_id, card.cost);
        auto any = [&](auto test) { return std::any_of(costs.begin(), costs.end(), test); };
        if (summon_cost) {
            // summon_cost is engaged only for rules with a variable cost, so the dereference
            // holds. Mana read from a sourced zone is an upper limit: 6 mana admits costs 0 to 6.
            // Every other known cost must match exactly, so 8 armor admits only 8.
            const bool at_most = *rule.variable_cost == "mana" && !rule.source.empty();
            return any([&](uint32_t x) { return at_most ? x <= *summon_cost : x == *summon_cost; });
        }
        // Fixed-cost rules: min_cost, max_cost and the explicit cost list must all hold for the
        // same candidate cost.
        if (!rule.variable_cost) {
            return any([&](uint32_t x) {
                return (!rule.min_cost || x >= *rule.min_cost) && (!rule.max_cost || x <= *rule.max_cost) &&
                       (rule.costs.empty() ||
                        std::find(rule.costs.begin(), rule.costs.end(), x) != rule.costs.end());
            });
        }
        // The variable cost is unknown here. max_cost bounds from above unless min and max are
        // equal, and min_cost bounds from below only for "upgrade" and "spell_damage".
        const bool upper_bound_waived = rule.min_cost && rule.max_cost && *rule.min_cost == *rule.max_cost;
        const bool lower_bound =
            (*rule.variable_cost == "upgrade" || *rule.variable_cost == "spell_damage") && rule.min_cost;
        return any([&](uint32_t x) {
            const bool under = !rule.max_cost || x <= *rule.max_cost || upper_bound_waived;
            const bool over = !lower_bound || x >= *rule.min_cost;
            return under && over;
        });
    }

    bool passes_source(std::string_view card_id) const { return accepted.contains(card_id); }

    // The tests of one catalogue record, cheapest first; the first that fails
    // drops the record.
    bool passes(std::string_view card_id, const RawCardMeta& card) const {
        const RawCardMeta* tested = &card;
        if (input.fallback && !card.collectible) {
            auto stand_in = input.fallback->find(std::string(card_id));
            if (stand_in != input.fallback->end()) tested = &stand_in->second;
        }
        const std::string_view kind = rule.kind.empty() ? kDefaultKind : std::string_view(rule.kind);
        if (tested->kind != kind) return false;
        // In sourced rules, membership in the accepted ids replaces the collectibility, rune,
        // exclusion, set and class tests.
        if (!rule.source.empty()) {
            if (!passes_source(card_id)) return false;
        } else {
            if (tested->collectible != true || tested->rune_count > kMaxRuneCount) return false;
            if (without_reprint_prefix(card_id) == kExcludedFromPools) return false;
            const auto& mechanics = tested->mechanics;
            // Colossal and titan cards, and dormant cards with a battlecry, never enter a
            // sourceless pool.
            if (contains(mechanics, "COLOSSAL") || contains(mechanics, "TITAN")) return false;
            if (contains(mechanics, "DORMANT") && contains(mechanics, "BATTLECRY")) return false;
            if (!passes_set(card.set)) return false;
            if (rule.from_past && !passes_from_past(card.set)) return false;
            if (rule.discover && !passes_class(card, *tested)) return false;
        }
        if (!passes_cost(card_id, card)) return false;
        if (rule.rarity && card.rarity != *rule.rarity) return false;
        const auto& races = tested->races;
        // A record whose races include "ALL" passes both this test and the any-of race test below.
        if (rule.race && !std::any_of(races.begin(), races.end(), [&](const std::string& race) {
                return race == *rule.race || race == kAllRaces;
            }))
            return false;
        if (!rule.races_any.empty() && !std::any_of(races.begin(), races.end(), [&](const std::string& race) {
                return race == kAllRaces || contains(rule.races_any, race);
            }))
            return false;
        if (rule.mechanic && !contains(tested->mechanics, *rule.mechanic)) return false;
        if (!rule.mechanics_any.empty() &&
            !std::any_of(rule.mechanics_any.begin(), rule.mechanics_any.end(),
                         [&](const std::string& m) { return contains(tested->mechanics, m); }))
            return false;
        return true;
    }
};

// Keeps only the entries (from `first` on) one of whose candidate costs is
// the highest (or lowest) cost found over all of them.
void keep_cost_extreme(std::vector<Entry>& entries, size_t first, const SummonPoolFilter& rule,
                       const SummonPoolContext& context) {
    // Only entries from first onward belong to the current rule, so earlier rules' matches are
    // left alone. Any value other than "highest" selects the lowest. Worked: cost lists {3}, {5,
    // 2} and {5} under "highest" give target 5 and keep the last two, in order.
    if (first >= entries.size()) return;
    const bool highest = *rule.cost_extreme == "highest";
    std::vector<std::vector<uint32_t>> costs;
    std::optional<uint32_t> target;
    for (size_t i = first; i < entries.size(); ++i) {
        costs.push_back(candidate_costs(rule, context, entries[i].card_id, entries[i].record->cost));
        for (uint32_t cost : costs.back())
            if (!target || (highest ? cost > *target : cost < *target)) target = cost;
    }
    size_t kept = first;
    for (size_t i = first; i < entries.size(); ++i) {
        const auto& list = costs[i - first];
        // An in-place compaction: kept never passes i, so order is preserved and resize cuts the
        // tail.
        if (std::find(list.begin(), list.end(), *target) != list.end()) entries[kept++] = entries[i];
    }
    entries.resize(kept);
}

std::string join(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += separator;
        out += lines[i];
    }
    return out;
}

void drop_repeated_lines(std::vector<std::string>& lines) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> kept;
    for (std::string& line : lines)
        if (seen.insert(line).second) kept.push_back(std::move(line));
    lines = std::move(kept);
}

}  // namespace

const std::vector<std::string_view>& wild_pool_sets() {
    // Allocated once and never destroyed, so the returned reference stays valid even during static
    // destruction.
    static const auto* sets = new std::vector<std::string_view>{
        "EXPERT1",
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
        "WONDERS",
        // Accepted beside the list.
        "NAXX",
        "KARA",
        "DEMON_HUNTER_INITIATE",
        "PATH_OF_ARTHAS",
        "LOE",
        "FP2",
    };
    return *sets;
}

std::vector<uint32_t> candidate_costs(const SummonPoolFilter& rule, const SummonPoolContext& context,
                                      std::string_view card_id, uint32_t base_cost) {
    std::vector<uint32_t> costs;
    // A cost-map entry for the card wins over list membership. Membership alone adds the base
    // cost, and an absent list adds nothing.
    auto zone = [&](const CostMap& map, const CardIds& list) {
        auto found = map.find(std::string(card_id));
        if (found != map.end())
            costs.insert(costs.end(), found->second.begin(), found->second.end());
        else if (list && std::find(list->begin(), list->end(), card_id) != list->end())
            costs.push_back(base_cost);
    };
    const bool opponent = rule.opponent;
    // Costs from several zones are concatenated and duplicates are kept. Worked: hand_deck with
    // hand_costs {X: [2, 3]} and X in the deck list gives [2, 3, base]. "damaged_board" reads the
    // board's costs and list, and only for the own side.
    for (std::string_view name : source_names(rule)) {
        if (name == "hand")
            zone(opponent ? context.opponent_hand_costs : context.hand_costs,
                 opponent ? context.opponent_hand : context.hand);
        else if (name == "deck")
            zone(opponent ? context.opponent_deck_costs : context.deck_costs,
                 opponent ? context.opponent_deck : context.deck);
        else if (name == "board")
            zone(opponent ? context.opponent_board_costs : context.board_costs,
                 opponent ? context.opponent_board : context.board);
        else if (name == "damaged_board" && !opponent)
            zone(context.board_costs, context.board);
    }
    // Zones without cost data, and sourceless rules, fall back to the printed cost alone.
    if (costs.empty()) costs.push_back(base_cost);
    return costs;
}

std::optional<CardPoolResponse> build_summon_pool(const SummonPoolInput& input) {
    const RawCardMeta& card = input.card;
    if (card.summon_pools.empty()) return std::nullopt;
    const bool wild = is_wild_format(input.format);
    // The context's hero class wins; without one, the card's own class stands in for the class
    // tests.
    const std::string_view hero_class = input.context.hero_class.empty()
                                            ? std::string_view(card.card_class)
                                            : std::string_view(input.context.hero_class);
    std::vector<std::string> lines;
    std::vector<std::string> lines_en;
    std::vector<Entry> entries;

    for (const SummonPoolFilter& rule : card.summon_pools) {
        std::vector<std::string> candidates;
        bool complete = true;
        for (std::string_view name : source_names(rule)) {
            if (name == kSelfSource) {
                candidates.emplace_back(input.requested_id);
                continue;
            }
            const Source* source = find_source(name);
            const CardIds* list =
                source ? &(input.context.*(rule.opponent ? source->opponent : source->own)) : nullptr;
            // An unknown source, or a zone the context left absent, marks the rule incomplete and
            // adds no description line; a present but empty list still counts as known.
            if (list == nullptr || !*list) {
                complete = false;
                continue;
            }
            candidates.insert(candidates.end(), (*list)->begin(), (*list)->end());
            lines.push_back(std::string(rule.opponent ? source->opponent_label : source->label) +
                            "：本局已知候选");
            lines_en.push_back(std::string(rule.opponent ? source->opponent_label_en : source->label_en) +
                               ": known candidates");
        }

        // The cost and from-past lines are added even when the rule is skipped below, so the
        // description can name a rule that contributed no cards.
        std::optional<uint32_t> summon_cost;
        if (rule.variable_cost) {
            summon_cost = variable_cost_value(rule, input.context);
            if (summon_cost) {
                lines.push_back("当前召唤费用：" + std::to_string(*summon_cost));
                lines_en.push_back("Current summon cost: " + std::to_string(*summon_cost));
            } else {
                lines.push_back("费用随效果变化，展示各费用的可能结果");
                lines_en.push_back("Variable cost; showing possible results across costs");
            }
        }
        if (rule.from_past) {
            lines.push_back("来自过去：已退环境的卡牌");
            lines_en.push_back("From the past: rotated cards");
        }
        // A sourced rule is skipped only when some zone was missing and nothing was gathered. If
        // all its zones are present but empty, the scan runs but nothing is accepted. Sourceless
        // rules always scan the whole catalogue.
        if (!rule.source.empty() && !complete && candidates.empty()) continue;

        const auto accepted = accepted_ids(candidates, input.catalogue);
        const RuleScan scan{input, rule, accepted, summon_cost, wild, hero_class};
        const size_t first = entries.size();
        for (const auto& [card_id, record] : input.catalogue)
            if (scan.passes(card_id, record)) entries.push_back({card_id, &record});
        if (rule.cost_extreme) keep_cost_extreme(entries, first, rule, input.context);
    }

    // The sort puts printed cost first, then CORE_ reprints, then id. As a result, the first entry
    // for each name is the cheapest, and among equal costs the CORE_ reprint.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.record->cost != b.record->cost) return a.record->cost < b.record->cost;
        const bool a_core = a.card_id.starts_with("CORE_");
        const bool b_core = b.card_id.starts_with("CORE_");
        if (a_core != b_core) return a_core;
        return a.card_id < b.card_id;
    });

    CardPoolResponse pool;
    pool.card_id = std::string(input.requested_id);
    std::unordered_set<std::string_view> names;
    for (const Entry& entry : entries) {
        const RawCardMeta& record = *entry.record;
        // Deduplicates by English name, or by the local name when the English one is empty. The
        // first entry after sorting wins, so a card matched by two rules appears once.
        if (!names
                 .insert(record.english_name.empty() ? std::string_view(record.name)
                                                     : std::string_view(record.english_name))
                 .second)
            continue;
        pool.cards.push_back(CardPoolItem{std::string(entry.card_id), record.name, record.english_name,
                                          record.cost, record.rarity, record.card_class});
    }

    drop_repeated_lines(lines);
    drop_repeated_lines(lines_en);
    // The deck title needs every rule's source to be exactly "deck"; "hand_deck" does not count.
    const bool all_deck = std::all_of(card.summon_pools.begin(), card.summon_pools.end(),
                                      [](const SummonPoolFilter& rule) { return rule.source == "deck"; });
    pool.title = all_deck ? "牌库召唤池" : "召唤候选";
    pool.title_en = all_deck ? "Deck Summon Pool" : "Summon Candidates";
    pool.pool_type = "summon";
    const bool any_source = std::any_of(card.summon_pools.begin(), card.summon_pools.end(),
                                        [](const SummonPoolFilter& rule) { return !rule.source.empty(); });
    // With no lines, a sourceless card gets a format summary, while a card with any sourced rule
    // keeps the default description.
    if (!lines.empty())
        pool.description = join(lines, "；");
    else if (!any_source)
        pool.description = std::string(wild ? "狂野" : "标准") + " · " + card.name + "的所有可能结果";
    if (!lines_en.empty())
        pool.description_en = join(lines_en, "; ");
    else if (!any_source)
        pool.description_en =
            std::string(wild ? "Wild" : "Standard") + " · All possible results for " + card.english_name;
    pool.context_dependent = true;
    return pool;
}

}  // namespace tarnwick::card_pool
