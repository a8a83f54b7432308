// The safe and aggressive strategies on hand-made collections.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/work_arena.hpp"
#include "collection/collection_fixtures.hpp"
#include "disenchant/plan.hpp"

namespace tarnwick::disenchant {
namespace {

using collection::Rarity;

// Builds a craftable card with the given copy counts. The name is a fixed prefix followed by the
// id, and the card counts as current standard unless the last argument says otherwise.
Card card(std::string id, Rarity rarity, uint32_t normal, uint32_t golden, bool standard = true) {
    Card c;
    c.id = id;
    c.name = "名字" + id;
    c.rarity = rarity;
    c.is_craftable = true;
    c.is_in_current_standard = standard;
    c.normal_count = normal;
    c.golden_count = golden;
    return c;
}

// Every test of this fixture runs while an InstalledCardData, built from an empty value, is held
// as a member.
struct Strategies : ::testing::Test {
    testing::InstalledCardData data{{}};
};

// With no cards, both strategies give the same text: an empty targets array and zero totals, with
// the keys in the order targets, normal count, golden count, dust.
TEST_F(Strategies, EmptyCollectionGivesTheEmptyPlan) {
    const char* empty = R"({"targets":[],"total_normal_count":0,"total_golden_count":0,"total_dust":0})";
    EXPECT_EQ(disenchant_plan_json_text(evaluate_safe({}, {})), empty);
    EXPECT_EQ(disenchant_plan_json_text(evaluate_aggressive({}, {}, {true, {Rarity::Common}, false})), empty);
}

TEST_F(Strategies, SafeKeepsAPlayableSet) {
    const Card legendary = card("L", Rarity::Legendary, 1, 1);
    // The card has one normal and one golden legendary copy. Preferring normal keeps the normal
    // copy and breaks the golden one for 1600 dust. Preferring golden breaks the normal one for
    // 400.
    auto normal_first = evaluate_safe({legendary}, {SafePreference::PreferNormal, true});
    ASSERT_EQ(normal_first.targets.size(), 1u);
    EXPECT_EQ(normal_first.targets[0].disenchant_golden, 1u);
    EXPECT_EQ(normal_first.total_dust, 1600u);
    EXPECT_EQ(normal_first.targets[0].reason, "安全模式(留普分金): 保留1普0金，分解多余0普1金");
    auto golden_first = evaluate_safe({legendary}, {SafePreference::PreferGolden, true});
    EXPECT_EQ(golden_first.total_dust, 400u);
    EXPECT_EQ(golden_first.targets[0].reason, "安全模式(留金分普): 保留1金0普，分解多余0金1普");

    // Three normal commons give no target, four give 10 dust, and three with a refund multiplier
    // of 1.5 give 8.
    EXPECT_TRUE(evaluate_safe({card("C", Rarity::Common, 3, 0)}, {SafePreference::PreferNormal, true})
                    .targets.empty());
    EXPECT_EQ(
        evaluate_safe({card("C", Rarity::Common, 4, 0)}, {SafePreference::PreferNormal, true}).total_dust,
        10u);
    Card boosted = card("C", Rarity::Common, 3, 0);
    boosted.refund_multiplier = 1.5f;
    EXPECT_EQ(evaluate_safe({boosted}, {SafePreference::PreferNormal, true}).total_dust, 8u);

    // Wild cards go whole unless kept.
    auto wild = evaluate_safe({card("E", Rarity::Epic, 1, 2, false)}, {SafePreference::PreferNormal, false});
    // A wild epic with 1 normal and 2 golden copies is broken whole when wild cards are not kept:
    // 100 for the normal copy plus 400 for each golden makes 900.
    EXPECT_EQ(wild.total_dust, 900u);
    EXPECT_EQ(wild.targets[0].reason, "退环境分解: 分解全部1普2金狂野卡");
    // Putting E in the second argument of replace_uncraftable_dataset changes later evaluations,
    // so it must come after the first wild case. The golden copies then drop out, which leaves
    // only the normal copy's 100.
    collection::replace_uncraftable_dataset({}, {"E"});
    auto partly =
        evaluate_safe({card("E", Rarity::Epic, 1, 2, false)}, {SafePreference::PreferNormal, false});
    EXPECT_EQ(partly.total_dust, 100u);
    EXPECT_EQ(partly.targets[0].reason, "退环境分解: 分解全部1普0金狂野卡");
}

TEST_F(Strategies, AggressiveSparesDeckCardsUnderEverySpelling) {
    AggressiveStrategyConfig config{
        true, {Rarity::Legendary, Rarity::Epic, Rarity::Rare, Rarity::Common}, false};
    // Deck entries match loosely. X is spared by CORE_X, CORE_Y by Y, and Z by z. Only W is
    // broken, because it appears in the deck's optional fourth field and not in its card list.
    std::vector<Card> cards = {card("X", Rarity::Rare, 2, 0), card("CORE_Y", Rarity::Rare, 2, 0),
                               card("Z", Rarity::Rare, 2, 0), card("W", Rarity::Rare, 2, 0)};
    std::vector<Deck> decks = {{"1", "d", {"CORE_X", "Y", "z"}, std::vector<std::string>{"W"}}};
    auto plan = evaluate_aggressive(cards, decks, config);
    ASSERT_EQ(plan.targets.size(), 1u);
    EXPECT_EQ(plan.targets[0].card_id, "W");
    EXPECT_EQ(plan.targets[0].reason, "激进模式: 未在任何现有卡组中，全部分解 (2普/0金)");
    // With the rarity list empty, no card qualifies, not even the unspared W.
    config.rarities.clear();
    EXPECT_TRUE(evaluate_aggressive(cards, decks, config).targets.empty());
    // Only the count is checked here. With the first flag off, the third on and only Rare enabled,
    // making X wild leaves exactly one target.
    config = {false, {Rarity::Rare}, true};
    cards[0].is_in_current_standard = false;
    EXPECT_EQ(evaluate_aggressive(cards, decks, config).targets.size(), 1u);
}

// Targets sort by dust descending, then golden copies descending, then name. c with 1600 leads, b
// follows for its golden copy, and d (named a) comes before a (named b), giving cbda. The ids play
// no part in the order.
TEST_F(Strategies, TargetsAreOrderedByDustGoldenCopiesAndName) {
    std::vector<DisenchantTarget> targets = {
        {"a", "b", {}, Rarity::Epic, 4, 0, 400, "", false, false},
        {"b", "a", {}, Rarity::Epic, 0, 1, 400, "", false, false},
        {"c", "z", {}, Rarity::Legendary, 0, 1, 1600, "", false, false},
        {"d", "a", {}, Rarity::Epic, 4, 0, 400, "", false, false},
    };
    sort_disenchant_targets(targets);
    std::string order;
    for (const auto& t : targets) order += t.card_id;
    EXPECT_EQ(order, "cbda");
}

TEST_F(Strategies, ConfigReaderTexts) {
    // A missing required field is reported by its name.
    auto missing =
        decode_arg(Json::parse(R"({"keep_wild_cards":true})"), std::type_identity<SafeStrategyConfig>{});
    EXPECT_EQ(missing.error(), "missing field `preference`");
    // A preference may be a map whose single key names the variant, with a null value.
    auto object = decode_arg(Json::parse(R"({"preference":{"PreferGolden":null},"keep_wild_cards":false})"),
                             std::type_identity<SafeStrategyConfig>{});
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object->preference, SafePreference::PreferGolden);
    // Configs can also be read from arrays by position, and an array of the wrong length is
    // reported with both lengths.
    EXPECT_EQ(
        decode_arg(Json::parse(R"([true,["Epic"]])"), std::type_identity<AggressiveStrategyConfig>{}).error(),
        "invalid length 2, expected struct AggressiveStrategyConfig with 3 elements");
}

// A preference of the wrong shape is told by the shape expected.
TEST_F(Strategies, PreferenceReaderTexts) {
    struct Case {
        const char* preference;
        const char* error;
    };
    // Each bad preference is checked twice, once inside a full safe config and once on its own,
    // and both readings must give the same text. The accepted shapes are a bare string or a
    // one-key map.
    const Case cases[] = {
        {"5", "invalid type: integer `5`, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {R"(["PreferNormal"])", "invalid type: sequence, expected string or map"},
        {R"({"PreferNormal":null,"PreferGolden":null})",
         "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"("Golden")", "unknown variant `Golden`, expected `PreferNormal` or `PreferGolden`"},
        {R"({"Golden":null})", "unknown variant `Golden`, expected `PreferNormal` or `PreferGolden`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preference);
        // keep_wild_cards is valid here, so only the preference can make the read fail.
        const Json config =
            Json::parse(std::string(R"({"preference":)") + c.preference + R"(,"keep_wild_cards":true})");
        EXPECT_EQ(decode_arg(config, std::type_identity<SafeStrategyConfig>{}).error(), c.error);
        EXPECT_EQ(decode_arg(Json::parse(c.preference), std::type_identity<SafePreference>{}).error(),
                  c.error);
    }
}

// The order a plan promises, by the plain rule and a stable sort.
void sort_by_the_rule(std::vector<DisenchantTarget>& targets) {
    // A stable sort keeps tied targets in their input order, so sort_disenchant_targets must keep
    // that order too for the results to agree.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const DisenchantTarget& x, const DisenchantTarget& y) {
                         if (x.estimated_dust != y.estimated_dust) return x.estimated_dust > y.estimated_dust;
                         if (x.disenchant_golden != y.disenchant_golden)
                             return x.disenchant_golden > y.disenchant_golden;
                         // std::string compares bytes as unsigned and over the full length, and a
                         // zero byte does not end a name. So "ab" < "ab\0" < "ab\0c", and "\xff"
                         // sorts after every other listed name.
                         return x.card_name < y.card_name;
                     });
}

// Names that differ only past their first eight bytes, share prefixes, hold
// a zero byte or bytes above 0x7f: where a shortcut in the comparison would
// go wrong.
TEST(PlanOrder, AgreesWithAStableSortByTheRule) {
    const std::string names[] = {"",
                                 "a",
                                 "ab",
                                 "abcdefgh",
                                 "abcdefghi",
                                 "abcdefgh\x01",
                                 std::string("ab\0c", 4),
                                 std::string("ab\0", 3),
                                 "名字",
                                 "名字名字名字",
                                 "名字名字名",
                                 "\xff",
                                 "b"};
    // A fixed seed keeps every round reproducible.
    std::mt19937 random(20261213);
    for (int round = 0; round < 40; ++round) {
        std::vector<DisenchantTarget> targets;
        for (int i = 0; i < 50; ++i) {
            DisenchantTarget t;
            t.card_id = std::to_string(i);
            t.card_name = names[random() % std::size(names)];
            // Dust is 0, 400 or 800 and golden is 0 or 1. With thirteen names, many targets tie on
            // all three keys, and only their input order separates them.
            t.estimated_dust = random() % 3 * 400;
            t.disenchant_golden = random() % 2;
            targets.push_back(t);
        }
        // The copy is sorted by the rule, while the original goes through the function under test.
        auto expected = targets;
        sort_by_the_rule(expected);
        sort_disenchant_targets(targets);
        ASSERT_EQ(targets, expected) << "round " << round;
    }
}

// What the commands answered before they wrote their text themselves: the
// plan's document tree, built from the targets' trees, as the shell writes it
// into a page message.
std::string tree_text(const DisenchantPlan& plan) {
    // Builds the text through the library's document tree as a reference. dump with indent -1
    // writes compact text, false keeps non-ASCII characters as they are, and the replace handler
    // substitutes invalid UTF-8 instead of throwing.
    Json out = Json::object();
    Json targets = Json::array();
    for (const auto& t : plan.targets) targets.push_back(serialize_disenchant_target(t));
    out["targets"] = std::move(targets);
    out["total_normal_count"] = plan.total_normal_count;
    out["total_golden_count"] = plan.total_golden_count;
    out["total_dust"] = plan.total_dust;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(PlanText, MatchesTheDocumentTreeOnTheBuiltInCardData) {
    const auto builtin = card_data::builtin_card_data_state();
    testing::InstalledCardData data{*builtin.metadata, builtin.expansions};
    std::vector<Card> cards;
    // Every collectible card of the built-in data gets 3 normal and 2 golden copies. The cards are
    // then sorted by id, so the first three cards used by the deck are fixed.
    for (const auto& [id, meta] : *builtin.metadata)
        if (meta.collectible.value_or(false)) cards.push_back(collection::build_collection_card(id, 3, 2));
    std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) { return a.id < b.id; });
    // Names that need escapes or repair join them.
    for (const char* name : {"引号\"名字\"", "back\\slash", "ctrl\x01\ttab", "bad \xe4\xb8", "lone \x80 byte"}) {
        // The id takes the current size, so each added id is unique. These cards are wild epics
        // with 3 normal copies and 1 golden.
        cards.push_back(card("AWKWARD_" + std::to_string(cards.size()), Rarity::Epic, 3, 1, false));
        cards.back().name = name;
    }
    // The third deck entry is the lower-case core_ spelling of a real id.
    std::vector<Deck> decks = {
        {"1", "Deck", {cards[0].id, cards[1].id, "core_" + cards[2].id}, std::nullopt}};

    const SafeStrategyConfig safe[] = {{SafePreference::PreferNormal, false}, {SafePreference::PreferGolden, true}};
    const AggressiveStrategyConfig aggressive[] = {
        {true, {Rarity::Legendary, Rarity::Epic, Rarity::Rare, Rarity::Common}, false},
        {false, {Rarity::Common}, true},
    };
    // The commands write the same text straight from their working memory.
    WorkArena arena;
    std::vector<std::pair<DisenchantPlan, std::string>> plans;
    for (const auto& config : safe)
        plans.emplace_back(evaluate_safe(cards, config), evaluate_safe_json_text(cards, config, arena));
    for (const auto& config : aggressive)
        plans.emplace_back(evaluate_aggressive(cards, decks, config),
                           evaluate_aggressive_json_text(cards, decks, config, arena));
    // Each plan must write the same text as the reference tree and as the arena-based command, and
    // its targets must already be in rule order.
    for (const auto& [plan, direct_text] : plans) {
        // Requiring more than 100 targets keeps the comparisons from passing on near-empty plans.
        ASSERT_GT(plan.targets.size(), 100u);
        const std::string text = disenchant_plan_json_text(plan);
        EXPECT_EQ(text, tree_text(plan));
        EXPECT_TRUE(text == direct_text);
        auto resorted = plan.targets;
        sort_by_the_rule(resorted);
        EXPECT_TRUE(resorted == plan.targets);
    }
}

TEST(PlanText, MatchesTheDocumentTreeOnAwkwardTexts) {
    auto target = [](std::string id, std::string name, std::optional<std::string> name_en,
                     std::string reason) {
        // Each target is an epic with 1 normal and 2 golden copies worth 900 dust; only the text
        // fields vary between targets.
        return DisenchantTarget{id, name, name_en, Rarity::Epic, 1, 2, 900, reason, false, true};
    };
    DisenchantPlan plan;
    // The cases cover quotes, backslashes, control characters, DEL, an embedded zero byte,
    // multibyte text, truncated and lone continuation bytes, an absent English name, and all-empty
    // strings. Each exercises escaping or repair.
    plan.targets = {
        target("Q\"1", "引号\"名字\"", "Quote \"en\"", "r"),
        target("B\\2", "back\\slash\\", std::nullopt, "反斜杠\\"),
        target("C3", "ctrl\x01\x1f\ttab\nline\rret\fff\bbs\x7f", "\x10", std::string("nul\0", 4)),
        target("U4", "é 🃏 名字", "é", "激进模式: 未在任何现有卡组中，全部分解 (1普/2金)"),
        target("X5", "bad \xe4\xb8", "\xff", "lone \x80 byte"),
        target("", "", "", ""),
    };
    plan.targets[0].is_gift_card = true;
    plan.total_normal_count = 6;
    // 4294967295 is the largest 32-bit unsigned value, so it tests number writing at the top of
    // the range.
    plan.total_golden_count = 4294967295u;
    plan.total_dust = 0;
    EXPECT_EQ(disenchant_plan_json_text(plan), tree_text(plan));
    // A default plan must match as well.
    EXPECT_EQ(disenchant_plan_json_text(DisenchantPlan{}), tree_text(DisenchantPlan{}));
}

}  // namespace
}  // namespace tarnwick::disenchant
