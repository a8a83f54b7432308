// The summon-pool builder over small catalogues: sources, variable costs,
// the record tests, the sort and the two description languages.
#include "card_pool/summon_pool.hpp"

#include <gtest/gtest.h>

#include "card_pool/pool_fixtures.hpp"

namespace tarnwick::card_pool {
namespace {

using card_db::CardMetaMap;
using card_db::RawCardMeta;
using card_db::SummonPoolFilter;
using testing::record;
using testing::rule_from;

// The builder's current time, in seconds; the expansion start and end times in the format test are
// placed relative to it.
constexpr uint64_t kNow = 1'750'000'000;

// Holds every input of build_summon_pool with a default. A test changes one field and builds
// again. The default card is a 3-cost Mage with no summon rules, so it yields no pool.
struct Builder {
    CardMetaMap catalogue;
    SummonPoolContext context;
    RawCardMeta card = record("Summoner", 3, "Mage");
    std::string format = "STANDARD";
    std::vector<card_data::Expansion> expansions;
    // Null means there is no second catalogue to consult.
    const CardMetaMap* fallback = nullptr;
    // The id asked for. It comes back as the pool's card_id, and the "self" source matches on it.
    std::string requested = "SUMMONER_1";

    std::optional<CardPoolResponse> build() const {
        return build_summon_pool(
            SummonPoolInput{requested, format, context, card, catalogue, fallback, expansions, kNow});
    }

    // Dereferences the built pool, so call it only where a pool is expected.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        const auto pool = build();
        for (const CardPoolItem& item : pool->cards) out.push_back(item.card_id);
        return out;
    }
};

using Ids = std::vector<std::string>;

// No rules gives nullopt. A single rule whose race matches nothing still gives a pool, with no
// cards, the generic titles and a description naming the format and the card.
TEST(SummonPool, NoRulesNoPoolAndARuleMatchingNothingAnEmptyOne) {
    Builder b;
    EXPECT_FALSE(b.build());
    b.card.summon_pools = {rule_from()};
    b.card.summon_pools[0].race = "DRAGON";
    auto pool = b.build();
    ASSERT_TRUE(pool);
    EXPECT_TRUE(pool->cards.empty());
    EXPECT_EQ(pool->card_id, "SUMMONER_1");
    EXPECT_EQ(pool->pool_type, "summon");
    EXPECT_EQ(pool->title, "召唤候选");
    EXPECT_EQ(pool->title_en, "Summon Candidates");
    EXPECT_EQ(pool->description, "标准 · Summoner（中）的所有可能结果");
    EXPECT_EQ(pool->description_en, "Standard · All possible results for Summoner");
}

// Armor 14 is capped at 10, so only A_10 matches the exact cost, and the description shows the
// capped value.
TEST(SummonPool, ArmorCapsAtTenAndPicksExactCosts) {
    Builder b;
    b.catalogue = {{"A_9", record("Nine", 9)}, {"A_10", record("Ten", 10)}, {"A_12", record("Twelve", 12)}};
    b.card.summon_pools = {rule_from()};
    b.card.summon_pools[0].variable_cost = "armor";
    b.context.armor = 14;
    auto pool = b.build();
    EXPECT_EQ(b.ids(), (Ids{"A_10"}));
    EXPECT_EQ(pool->description, "当前召唤费用：10");
    EXPECT_EQ(pool->description_en, "Current summon cost: 10");

    // Without the value in the context, every cost is possible.
    b.context.armor.reset();
    // With armor unset, every cost is allowed, and the English description switches to the
    // variable-cost line.
    EXPECT_EQ(b.ids(), (Ids{"A_9", "A_10", "A_12"}));
    EXPECT_EQ(b.build()->description_en, "Variable cost; showing possible results across costs");
}

// With a deck source, mana 5 acts as a ceiling: M_3 and M_5 stay and M_6 goes. Without a source,
// only an exact cost of 5 matches, so only M_5 is left.
TEST(SummonPool, ManaIsAnUpperBoundWithASourceAndExactWithout) {
    Builder b;
    for (uint32_t cost : {3u, 5u, 6u})
        b.catalogue["M_" + std::to_string(cost)] = record("M" + std::to_string(cost), cost);
    b.context.mana = 5;
    b.card.summon_pools = {rule_from("deck")};
    b.card.summon_pools[0].variable_cost = "mana";
    b.context.deck = Ids{"M_3", "M_5", "M_6"};
    EXPECT_EQ(b.ids(), (Ids{"M_3", "M_5"}));
    EXPECT_EQ(b.build()->description, "牌库：本局已知候选；当前召唤费用：5");
    EXPECT_EQ(b.build()->description_en, "deck: known candidates; Current summon cost: 5");

    b.card.summon_pools[0].source.clear();
    EXPECT_EQ(b.ids(), (Ids{"M_5"}));
}

// A deck that is nullopt skips the rule entirely: no cards, no description, but a deck-specific
// title. An empty deck list is known and adds its description line.
TEST(SummonPool, AnAbsentSourceListSkipsTheRuleAndAnEmptyOneIsKnown) {
    Builder b;
    b.catalogue = {{"D_1", record("Deck card", 1)}};
    b.card.summon_pools = {rule_from("deck")};
    auto absent = b.build();
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->cards.empty());
    EXPECT_FALSE(absent->description);
    EXPECT_FALSE(absent->description_en);
    EXPECT_EQ(absent->title, "牌库召唤池");
    EXPECT_EQ(absent->title_en, "Deck Summon Pool");

    b.context.deck = Ids{};
    auto empty = b.build();
    EXPECT_TRUE(empty->cards.empty());
    EXPECT_EQ(empty->description, "牌库：本局已知候选");
    EXPECT_EQ(empty->description_en, "deck: known candidates");

    // "stored" is no source this builder knows: always skipped.
    b.card.summon_pools = {rule_from("stored")};
    EXPECT_FALSE(b.build()->description);

    // hand_deck with a hand but no deck still gathers the hand.
    b.card.summon_pools = {rule_from("hand_deck")};
    // The deck is reset to absent while the hand is set, and the pool still gathers from the hand
    // and describes only the hand.
    b.context.deck.reset();
    b.context.hand = Ids{"D_1"};
    EXPECT_EQ(b.ids(), (Ids{"D_1"}));
    EXPECT_EQ(b.build()->description_en, "hand: known candidates");
}

// With opponent set, "dead" reads opponent_dead, so S_1 in the player's own death list is ignored,
// and the description says it is the opponent's.
TEST(SummonPool, OpponentSourcesReadTheOtherSideAndLabelIt) {
    Builder b;
    b.catalogue = {{"O_1", record("Theirs", 1)}, {"S_1", record("Ours", 1)}};
    b.card.summon_pools = {rule_from("dead")};
    b.card.summon_pools[0].opponent = true;
    b.context.dead = Ids{"S_1"};
    b.context.opponent_dead = Ids{"O_1"};
    EXPECT_EQ(b.ids(), (Ids{"O_1"}));
    EXPECT_EQ(b.build()->description, "对手死亡记录：本局已知候选");
    EXPECT_EQ(b.build()->description_en, "opponent death history: known candidates");
}

// The sort by cost with core first gives Z_1(1), CORE_EX1_1(2), EX1_1(2), OLD_3(3), CORE_OLD_3(4).
// Keeping only the first of each name leaves three ids. CORE_OLD_3 loses to OLD_3 because the cost
// comes before the core preference.
TEST(SummonPool, ReprintsSortByCostThenCoreFirstAndKeepOneName) {
    Builder b;
    b.catalogue = {{"EX1_1", record("Twin", 2)},
                   {"CORE_EX1_1", record("Twin", 2)},
                   {"OLD_3", record("Cheap", 3)},
                   {"CORE_OLD_3", record("Cheap", 4)},
                   {"Z_1", record("Alpha", 1)}};
    b.card.summon_pools = {rule_from()};
    EXPECT_EQ(b.ids(), (Ids{"Z_1", "CORE_EX1_1", "OLD_3"}));
    // Items of a summon pool always carry the English name, even empty.
    b.catalogue["Z_1"].english_name = "";
    // Setting Z_1's English name to an empty string must still produce a present but empty
    // name_en.
    auto pool = b.build();
    EXPECT_EQ(pool->cards[0].name_en, std::optional<std::string>(""));
}

// Under standard, NEW_SET has started with no end, OLD_SET ended at kNow-5 and SOON_SET starts at
// kNow+100, so only N_1 and CORE qualify. Wild adds the rotated O_1 and G_1, whose GVG set is not
// in the rows, but still leaves out S_1 and H_1.
TEST(SummonPool, WildInAnyLetterCaseWidensTheSetsAndTheClockDecidesStandard) {
    Builder b;
    b.expansions = {{"NEW_SET", "新", "New", kNow - 10, std::nullopt},
                    {"OLD_SET", "旧", "Old", kNow - 100, kNow - 5},
                    {"SOON_SET", "将", "Soon", kNow + 100, std::nullopt}};
    b.catalogue = {{"N_1", record("New", 1, "Neutral", "NEW_SET")},
                   {"O_1", record("Old", 1, "Neutral", "OLD_SET")},
                   {"G_1", record("Gears", 1, "Neutral", "GVG")},
                   {"C_1", record("Core", 1, "Neutral", "CORE")},
                   {"S_1", record("Soon", 1, "Neutral", "SOON_SET")},
                   {"H_1", record("Skin", 1, "Neutral", "HERO_SKINS")}};
    b.card.summon_pools = {rule_from()};
    EXPECT_EQ(b.ids(), (Ids{"C_1", "N_1"}));
    // Each of these format strings contains "wild" in some letter case, and each is treated as
    // wild.
    for (const char* format : {"FT_WILD", "wild", "Wild Casual"}) {
        SCOPED_TRACE(format);
        b.format = format;
        EXPECT_EQ(b.ids(), (Ids{"C_1", "G_1", "N_1", "O_1"}));
        EXPECT_EQ(b.build()->description_en, "Wild · All possible results for Summoner");
    }
    // From the past: only rotated sets, or sets the rows do not know.
    b.format = "STANDARD";
    // from_past keeps only G_1 (a set the rows do not list) and O_1 (a set that has ended),
    // dropping CORE and current sets.
    b.card.summon_pools[0].from_past = true;
    EXPECT_EQ(b.ids(), (Ids{"G_1", "O_1"}));
    EXPECT_EQ(b.build()->description, "来自过去：已退环境的卡牌");
}

// With no source, the record tests drop the rune card, the spell, the uncollectible token, the
// TITAN and DORMANT cards and both TOY_330 ids, leaving OK_1. Setting kind to SPELL on the rule
// then admits only S_1.
TEST(SummonPool, RecordTestsOfRulesWithoutASource) {
    Builder b;
    b.catalogue = {{"OK_1", record("Fine", 1)}};
    RawCardMeta runes = record("Runes", 1);
    runes.rune_count = 3;
    RawCardMeta spell = record("Spell", 1);
    spell.kind = "SPELL";
    RawCardMeta uncollectible = record("Token", 1);
    uncollectible.collectible.reset();
    RawCardMeta titan = record("Titan", 1);
    titan.mechanics = {"TITAN"};
    RawCardMeta dormant = record("Dormant", 1);
    dormant.mechanics = {"DORMANT", "BATTLECRY"};
    b.catalogue.insert({{"R_1", runes},
                        {"S_1", spell},
                        {"T_1", uncollectible},
                        {"TI_1", titan},
                        {"DO_1", dormant},
                        {"TOY_330", record("Zilliax", 1)},
                        {"CORE_TOY_330", record("Zilliax2", 1)}});
    b.card.summon_pools = {rule_from()};
    EXPECT_EQ(b.ids(), (Ids{"OK_1"}));
    b.card.summon_pools[0].kind = "SPELL";
    EXPECT_EQ(b.ids(), (Ids{"S_1"}));
}

// Discover with hero class MAGE admits MAGE_1 (class "mage"), MULTI_1 (through its classes list,
// although card_class is Warrior) and NEU_1. NEU_2, whose class is "NEUTRAL", stays out until
// any_class admits all five.
TEST(SummonPool, DiscoverKeepsTheHeroClassAndNeutralsUnlessAnyClass) {
    Builder b;
    RawCardMeta multi = record("Multi", 1, "Warrior");
    multi.classes = {"PALADIN", "mage"};
    b.catalogue = {{"MAGE_1", record("Mage card", 1, "mage")},
                   {"NEU_1", record("Neutral", 1, "Neutral")},
                   {"NEU_2", record("Odd neutral", 1, "NEUTRAL")},
                   {"WAR_1", record("Warrior card", 1, "Warrior")},
                   {"MULTI_1", multi}};
    b.card.summon_pools = {rule_from()};
    b.card.summon_pools[0].discover = true;
    b.context.hero_class = "MAGE";
    EXPECT_EQ(b.ids(), (Ids{"MAGE_1", "MULTI_1", "NEU_1"}));
    // No hero class known: the card's own class stands in.
    b.context.hero_class.clear();
    b.card.card_class = "Warrior";
    EXPECT_EQ(b.ids(), (Ids{"MULTI_1", "NEU_1", "WAR_1"}));
    b.card.summon_pools[0].any_class = true;
    EXPECT_EQ(b.ids().size(), 5u);
}

// CORE_X_1 is not in the catalogue, so "self" falls back to X_1. Once CORE_X_1 exists, it is used
// as is.
TEST(SummonPool, SelfMatchesThePrefixedIdOnlyWhenItIsNoCardItself) {
    Builder b;
    b.catalogue = {{"X_1", record("Self", 2)}};
    b.card.summon_pools = {rule_from("self")};
    b.requested = "CORE_X_1";
    EXPECT_EQ(b.ids(), (Ids{"X_1"}));
    EXPECT_FALSE(b.build()->description);  // "self" adds no line
    b.catalogue["CORE_X_1"] = record("Self reprint", 2);
    EXPECT_EQ(b.ids(), (Ids{"CORE_X_1"}));
}

// "highest" keeps both ties at cost 5, and "lowest" keeps C_2. Once hand_costs says C_2 costs 7,
// that current cost makes C_2 the highest.
TEST(SummonPool, CostExtremeAndCostsFromTheZones) {
    Builder b;
    b.catalogue = {{"C_2", record("Two", 2)}, {"C_5", record("Five", 5)}, {"C_5B", record("Five b", 5)}};
    b.card.summon_pools = {rule_from("hand")};
    b.card.summon_pools[0].cost_extreme = "highest";
    b.context.hand = Ids{"C_2", "C_5", "C_5B"};
    EXPECT_EQ(b.ids(), (Ids{"C_5", "C_5B"}));
    b.card.summon_pools[0].cost_extreme = "lowest";
    EXPECT_EQ(b.ids(), (Ids{"C_2"}));

    // The hand's current costs decide: C_2 costs 7 in hand now.
    b.context.hand_costs = {{"C_2", {7}}};
    b.card.summon_pools[0].cost_extreme = "highest";
    EXPECT_EQ(b.ids(), (Ids{"C_2"}));

    SummonPoolFilter rule = rule_from("hand_deck");
    b.context.deck_costs = {{"C_5", {1, 3}}};
    b.context.deck = Ids{"C_5"};
    // For hand_deck, the base cost comes first, then the deck's known costs. An id with no entry
    // yields only its base. For damaged_board, a board_costs entry replaces the base. With
    // opponent set, the player's board_costs are ignored and only the base remains.
    EXPECT_EQ(candidate_costs(rule, b.context, "C_5", 5), (std::vector<uint32_t>{5, 1, 3}));
    EXPECT_EQ(candidate_costs(rule, b.context, "C_9", 9), (std::vector<uint32_t>{9}));
    rule.source = "damaged_board";
    b.context.board = Ids{"C_2"};
    EXPECT_EQ(candidate_costs(rule, b.context, "C_2", 2), (std::vector<uint32_t>{2}));
    b.context.board_costs = {{"C_2", {4, 6}}};
    EXPECT_EQ(candidate_costs(rule, b.context, "C_2", 2), (std::vector<uint32_t>{4, 6}));
    rule.opponent = true;
    EXPECT_EQ(candidate_costs(rule, b.context, "C_2", 2), (std::vector<uint32_t>{2}));
}

// The two identical deck rules add one line. The Chinese lines are joined with a full-width
// semicolon and the English ones with "; ". Since the sources differ, the title stays generic.
TEST(SummonPool, RepeatedLinesAppearOnceWithEachLanguagesSeparator) {
    Builder b;
    b.catalogue = {{"D_1", record("One", 1)}, {"H_1", record("Two", 2)}};
    b.card.summon_pools = {rule_from("deck"), rule_from("deck"), rule_from("hand")};
    b.context.deck = Ids{"D_1"};
    b.context.hand = Ids{"H_1"};
    auto pool = b.build();
    EXPECT_EQ(pool->description, "牌库：本局已知候选；手牌：本局已知候选");
    EXPECT_EQ(pool->description_en, "deck: known candidates; hand: known candidates");
    EXPECT_EQ(pool->title, "召唤候选");
    EXPECT_EQ(b.ids(), (Ids{"D_1", "H_1"}));
}

// The catalogue's B_1 has no collectible and no races, so the BEAST rule rejects it. With the
// fallback's record standing in, it matches, but the cost reported is still the catalogue's 2, not
// the fallback's 9.
TEST(SummonPool, FallbackRecordsStandInForRecordsWithoutCollectible) {
    Builder b;
    RawCardMeta downloaded = record("Beast", 2);
    downloaded.collectible.reset();
    downloaded.races = {};
    b.catalogue = {{"B_1", downloaded}};
    b.card.summon_pools = {rule_from()};
    b.card.summon_pools[0].race = "BEAST";
    EXPECT_TRUE(b.ids().empty());
    CardMetaMap builtin = {{"B_1", record("Beast", 2)}};
    builtin["B_1"].races = {"BEAST"};
    builtin["B_1"].cost = 9;  // the cost always comes from the catalogue's record
    b.fallback = &builtin;
    auto pool = b.build();
    ASSERT_EQ(pool->cards.size(), 1u);
    EXPECT_EQ(pool->cards[0].cost, 2u);
}

}  // namespace
}  // namespace tarnwick::card_pool
