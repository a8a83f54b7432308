// Resolution of a card id to its pool over card data put in force by the
// test: the order of the sources, the fixed tables, the token index and
// probe, related cards and the final pass.
#include "card_pool/resolve.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "card_data/lookup.hpp"
#include "card_pool/fixed_tables.hpp"
#include "card_pool/pool_fixtures.hpp"

namespace tarnwick::card_pool {
namespace {

using card_db::CardMetaMap;
using card_db::RawCardMeta;
using testing::install_records;
using testing::record;
using testing::rule_from;
using Ids = std::vector<std::string>;

// Ids of a pool's cards in order. An absent pool gives an empty list, so tests can compare without
// first checking whether the pool exists.
Ids ids_of(const std::optional<CardPoolResponse>& pool) {
    Ids out;
    if (pool)
        for (const CardPoolItem& item : pool->cards) out.push_back(item.card_id);
    return out;
}

// Copies the standard record with collectible reset to unset. The tests use it for abilities,
// treasures and other derived cards.
RawCardMeta token(const std::string& name, uint32_t cost) {
    RawCardMeta meta = record(name, cost);
    meta.collectible.reset();
    return meta;
}

// A non-collectible record whose Chinese name is set directly. The tests expect such records to be
// kept out of the token probe and the token index.
RawCardMeta named(const std::string& chinese_name, uint32_t cost) {
    RawCardMeta meta = token("Named", cost);
    meta.name = chinese_name;
    return meta;
}

// Resolves with an empty context, so pools drawn from the deck or other match state come out
// empty. The format defaults to STANDARD.
std::optional<CardPoolResponse> pool_for(std::string_view id, std::string_view format = "STANDARD") {
    return get_card_pool(id, format, SummonPoolContext{});
}

// Reads and clears the store's refresh request in one step, so each check sees only the requests
// made since the previous call.
bool take_refresh_flag() { return card_data::card_data_refresh_requested().exchange(false); }

class CardPoolResolve : public ::testing::Test {
protected:
    // Resetting after each test stops records installed by one test from reaching the next.
    void TearDown() override { card_data::reset_card_data_store_for_test(); }
};

TEST_F(CardPoolResolve, TitanAbilitiesAndAnAllMissRowGoesOnToTheNextSource) {
    install_records({{"TTN_721", record("Titan", 10)},
                     {"TTN_721t", token("Ability one", 0)},
                     {"TTN_721t1", token("Ability two", 0)},
                     {"TTN_721t2", token("Ability three", 0)},
                     {"TTN_415", record("Other titan", 10)},
                     {"TTN_415t9", token("Not an ability", 1)}});
    auto titan = pool_for("TTN_721");
    ASSERT_TRUE(titan);
    EXPECT_EQ(titan->pool_type, "titan");
    EXPECT_EQ(titan->title, "泰坦技能");
    EXPECT_EQ(titan->title_en, "Titan Abilities");
    EXPECT_EQ(titan->description, "泰坦随从可在每回合释放一项未使用的强力技能。");
    EXPECT_EQ(titan->description_en, "Titans can activate one unused ability each turn.");
    EXPECT_EQ(ids_of(titan), (Ids{"TTN_721t", "TTN_721t1", "TTN_721t2"}));
    EXPECT_FALSE(titan->context_dependent);
    // All three abilities were found, so no newer data is requested.
    EXPECT_FALSE(take_refresh_flag());

    // None of TTN_415's abilities is a record: the titan table yields nothing
    // (and asks for newer data), and the token index answers instead.
    auto fallback = pool_for("TTN_415");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->pool_type, "token");
    EXPECT_EQ(ids_of(fallback), (Ids{"TTN_415t9"}));
    EXPECT_TRUE(take_refresh_flag());
}

TEST_F(CardPoolResolve, NamedAndTouristTables) {
    CardMetaMap records = {{"VAC_702", record("Marin", 5)},
                           {"THD_024", record("Marin again", 5)},
                           {"VAC_413", record("Tourist", 2)}};
    // The treasure ids are VAC_702t, t2, t3 and t4; the first one has no digit.
    for (int i = 1; i <= 4; ++i) {
        std::string id = i == 1 ? "VAC_702t" : "VAC_702t" + std::to_string(i);
        records[id] = token("Treasure " + std::to_string(i), 1);
    }
    // Clearing t3's English name checks that an empty English name comes out absent, not as "".
    records["VAC_702t3"].english_name = "";
    // The Deathknight row, costs chosen so that the sort must be stable.
    const Ids deathknight = {"VAC_426", "VAC_437", "VAC_438", "VAC_439", "VAC_440", "VAC_441", "VAC_442",
                             "VAC_443", "VAC_444", "VAC_445", "VAC_447", "VAC_448", "VAC_436"};
    // Costs pair with the ids by position. The expected order is by ascending cost with ties kept
    // in row order. For example, the three cost-2 cards come out as VAC_437, VAC_441, VAC_447, and
    // the cost-5 cards as VAC_426 before VAC_438.
    const uint32_t costs[] = {5, 2, 5, 1, 3, 2, 8, 1, 4, 6, 2, 7, 0};
    for (size_t i = 0; i < deathknight.size(); ++i)
        records[deathknight[i]] = record("DK " + std::to_string(i), costs[i]);
    install_records(records);

    auto marin = pool_for("VAC_702");
    ASSERT_TRUE(marin);
    EXPECT_EQ(marin->pool_type, "treasure");
    EXPECT_EQ(marin->title, "马林的宝藏");
    EXPECT_EQ(marin->title_en, "Marin's Treasures");
    EXPECT_FALSE(marin->description);
    EXPECT_EQ(ids_of(marin), (Ids{"VAC_702t", "VAC_702t2", "VAC_702t3", "VAC_702t4"}));
    EXPECT_FALSE(marin->cards[2].name_en);  // empty English name: absent
    auto other = pool_for("THD_024");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->card_id, "THD_024");
    // With card_id overwritten, the full comparison shows that THD_024 gets the same treasure pool
    // as VAC_702 in every other field.
    other->card_id = marin->card_id;
    EXPECT_EQ(*other, *marin);

    auto tourist = pool_for("VAC_413");
    ASSERT_TRUE(tourist);
    EXPECT_EQ(tourist->pool_type, "tourist");
    EXPECT_EQ(tourist->title_en, "Death Knight Tourist Vacation Pool");
    EXPECT_EQ(tourist->description, "此游客随从允许在构筑中加入胜地历险记扩展包的所有死亡骑士卡牌。");
    EXPECT_EQ(tourist->description_en, "Allows including all Perils in Paradise Deathknight cards in deck.");
    EXPECT_EQ(ids_of(tourist),
              (Ids{"VAC_436", "VAC_439", "VAC_443", "VAC_437", "VAC_441", "VAC_447", "VAC_440", "VAC_444",
                   "VAC_426", "VAC_438", "VAC_445", "VAC_448", "VAC_442"}));
}

TEST_F(CardPoolResolve, StrippedIdsAndTheStoredMinionsCard) {
    RawCardMeta stored = record("Stored", 3);
    stored.summon_pools = {rule_from()};
    install_records({{"EX1_116", record("Leeroy", 5)},
                     {"EX1_116t", token("Whelp", 1)},
                     {"CAP_805t", stored},
                     {"CAP_805", stored},
                     {"VAC_702t", token("Treasure", 1)}});
    // CAP_805t gets no pool in any prefixed form, even though its record has a summon rule.
    // CAP_805, with the same record, does get one.
    for (const char* id : {"CAP_805t", "CORE_CAP_805t", "VAN_CAP_805t"}) EXPECT_FALSE(pool_for(id)) << id;
    EXPECT_TRUE(pool_for("CAP_805"));

    // Resolved through EX1_116, answered under the requested id.
    auto whelps = pool_for("CORE_EX1_116");
    ASSERT_TRUE(whelps);
    EXPECT_EQ(whelps->card_id, "CORE_EX1_116");
    EXPECT_EQ(whelps->title, "衍生幼龙");
    EXPECT_EQ(ids_of(whelps), (Ids{"EX1_116t"}));
    // Only one prefix is ever removed.
    EXPECT_FALSE(pool_for("CORE_VAN_EX1_116"));
    // No record, no pool, whatever the tables hold.
    EXPECT_FALSE(pool_for("VAC_702"));
    // Exactly one leading prefix is removed: CORE_VAN_X becomes VAN_X, and WON_X becomes X.
    EXPECT_EQ(stripped_card_id("CORE_VAN_X"), "VAN_X");
    EXPECT_EQ(stripped_card_id("WON_X"), "X");
}

TEST_F(CardPoolResolve, SummonRulesWinOverTablesAndDecideContextDependence) {
    struct Case {
        const char* label;
        card_db::SummonPoolFilter rule;
        bool dependent;
    };
    card_db::SummonPoolFilter discover = rule_from();
    discover.discover = true;
    card_db::SummonPoolFilter any_class = discover;
    any_class.any_class = true;
    card_db::SummonPoolFilter mana = rule_from();
    mana.variable_cost = "mana";
    // The context-dependent rules are: discover without any_class, a deck source and a mana
    // variable cost. A plain rule, or discover with any_class, is not context-dependent.
    const Case cases[] = {
        {"discover", discover, true},
        {"discover any class", any_class, false},
        {"deck source", rule_from("deck"), true},
        {"mana", mana, true},
        {"plain", rule_from(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawCardMeta titan = record("Titan with a rule", 8);
        titan.summon_pools = {c.rule};
        // Records are installed again for each case. TTN_721 still has a titan ability, yet the
        // summon rule wins and pool_type is summon.
        install_records({{"TTN_721", titan}, {"TTN_721t", token("Ability", 0)}});
        auto pool = pool_for("TTN_721");
        ASSERT_TRUE(pool);
        EXPECT_EQ(pool->pool_type, "summon");
        EXPECT_EQ(pool->context_dependent, c.dependent);
    }
}

TEST_F(CardPoolResolve, TokenProbeAndTokenIndex) {
    RawCardMeta enchantment = token("Buff", 0);
    enchantment.kind = "ENCHANTMENT";
    install_records({{"AB_CD_1", record("Base", 2)},
                     {"AB_CD_1t", token("First", 1)},
                     {"AB_CD_1t2", token("Second", 2)},
                     {"AB_CD_1t3", token("Second", 4)},  // a name already offered
                     {"AB_CD_1t4", token("Base", 2)},    // a copy of the card itself
                     {"AB_CD_1a", enchantment},
                     {"AB_CD_1b", named("强化附加效果", 1)},
                     {"X_1", record("Indexed", 1)},
                     {"X_1t", token("Indexed token", 1)},
                     {"X_1t2", token("Probe only", 1)}});
    // The probe offers only AB_CD_1t and t2. It leaves out t3, which repeats the name "Second",
    // t4, a copy of the card itself, the enchantment and the named record.
    auto probe = pool_for("AB_CD_1");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->pool_type, "token");
    EXPECT_EQ(probe->title, "相关卡牌");
    EXPECT_EQ(ids_of(probe), (Ids{"AB_CD_1t", "AB_CD_1t2"}));
    EXPECT_FALSE(take_refresh_flag());  // probe misses are expected

    // X_1's tokens come from the index (both of them), so the probe never runs.
    EXPECT_EQ(ids_of(pool_for("X_1")), (Ids{"X_1t", "X_1t2"}));

    // The JSON of a token pool writes absent texts as null.
    const std::string json = write_card_pool_response(probe);
    EXPECT_NE(json.find(R"("description":null,"description_en":null)"), std::string::npos) << json;
}

TEST_F(CardPoolResolve, TokenIndexRules) {
    RawCardMeta enchantment = token("Aura", 1);
    enchantment.kind = "enchantment";
    const CardMetaMap records = {
        {"EX1_116", record("Leeroy", 5)},        {"EX1_116t", token("Whelp", 1)},
        {"EX1_116e", token("Enchanted", 1)},     {"EX1_116ex1", token("Extra", 1)},
        {"EX1_116t2", token("Leeroy", 5)},       {"EX1_116t3", enchantment},
        {"EX1_116t4", named("光环附加效果", 1)}, {"CFM_712_t01", token("Jade", 1)},
        {"CS2_boar", token("Boar", 1)},          {"CS2_125", record("Tusk", 3)},
        {"TTN_721", record("Titan", 10)},        {"TTN_721t2", token("Three", 0)},
        {"TTN_721t", token("One", 0)},           {"TTN_721t1", token("Two", 0)},
        {"NODIGITS", record("Plain", 1)},
    };
    // EX1_116 keeps only t and ex1. It drops e, the same-named t2, the enchantment t3 (whose kind
    // is lowercase here) and the named t4. CFM_712_t01, CS2_boar and NODIGITS give no entry. Each
    // list is in id order whatever the insertion order, as the TTN_721 entry shows.
    TokenIndex index = build_token_index(records);
    EXPECT_EQ(index, (TokenIndex{{"EX1_116", {"EX1_116ex1", "EX1_116t"}},
                                 {"TTN_721", {"TTN_721t", "TTN_721t1", "TTN_721t2"}}}));
}

// current_token_index keeps its index keyed by the data revision, not by the records' contents.
TEST_F(CardPoolResolve, TokenIndexIsRebuiltOnlyWhenTheRevisionChanges) {
    install_records({{"X_1", record("Base", 1)}, {"X_1t", token("Old token", 1)}}, "revision-1");
    EXPECT_EQ(current_token_index()->at("X_1"), (Ids{"X_1t"}));
    // Different records under the same revision: the stored index stays.
    install_records({{"X_1", record("Base", 1)}, {"X_1t2", token("New token", 1)}}, "revision-1");
    EXPECT_EQ(current_token_index()->at("X_1"), (Ids{"X_1t"}));
    install_records({{"X_1", record("Base", 1)}, {"X_1t2", token("New token", 1)}}, "revision-2");
    // A new revision rebuilds the index, so only X_1t2 is listed now.
    EXPECT_EQ(current_token_index()->at("X_1"), (Ids{"X_1t2"}));
}

TEST_F(CardPoolResolve, RelatedCardsAreAppendedOnceOrMakeTheirOwnPool) {
    RawCardMeta summoner = record("Summoner", 3);
    summoner.summon_pools = {rule_from("deck")};
    // The related cards are R_2, D_1 and MISSING_1. D_1 already comes from the deck and is not
    // added again. R_2 is appended after the deck cards. MISSING_1 has no record, so it is skipped
    // and a refresh is requested.
    summoner.related_cards = {"R_2", "D_1", "MISSING_1"};
    RawCardMeta related_only = record("Helper", 1);
    related_only.related_cards = {"R_2"};
    install_records({{"S_1", summoner},
                     {"H_1", related_only},
                     {"D_1", record("Deck one", 1)},
                     {"R_2", token("Related", 2)}});
    SummonPoolContext context;
    context.deck = Ids{"D_1"};
    auto pool = get_card_pool("S_1", "STANDARD", context);
    EXPECT_EQ(ids_of(pool), (Ids{"D_1", "R_2"}));
    EXPECT_TRUE(take_refresh_flag());  // MISSING_1

    // H_1 has no summon rule, so its related cards make up a pool of their own of token type.
    auto related = pool_for("H_1");
    ASSERT_TRUE(related);
    EXPECT_EQ(related->title, "相关卡牌");
    EXPECT_EQ(related->title_en, "Related Cards");
    EXPECT_EQ(related->pool_type, "token");
    EXPECT_FALSE(related->context_dependent);
    EXPECT_EQ(ids_of(related), (Ids{"R_2"}));
    // D_1 has neither a rule nor related cards, so it has no pool.
    EXPECT_FALSE(pool_for("D_1"));
}

TEST_F(CardPoolResolve, DownloadedRecordsWithoutCollectibleTakeTheBuiltInRules) {
    // AT_010 is built in with a rule summoning a random Beast.
    ASSERT_FALSE(builtin_card_metadata().at("AT_010").summon_pools.empty());
    RawCardMeta downloaded = record("Ram Wrangler", 5);
    downloaded.collectible.reset();
    RawCardMeta beast = record("Beast", 1);
    beast.races = {"BEAST"};
    // The downloaded AT_010 lacks collectible and has no rules, so the built-in rule for AT_010
    // applies and draws from the installed Beast B_1.
    install_records({{"AT_010", downloaded}, {"B_1", beast}}, "downloaded-revision");
    auto pool = pool_for("AT_010");
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->pool_type, "summon");
    EXPECT_EQ(ids_of(pool), (Ids{"B_1"}));

    // The built-in data itself is never replaced.
    install_records({{"AT_010", downloaded}, {"B_1", beast}}, "bundled");
    // Under the "bundled" revision the installed records count as the built-in data, so there is
    // nothing else to take a rule from and AT_010 has no pool.
    EXPECT_FALSE(pool_for("AT_010"));
}

TEST_F(CardPoolResolve, StandardFollowsTheClock) {
    RawCardMeta summoner = record("Summoner", 3);
    summoner.kind = "SPELL";
    summoner.summon_pools = {rule_from()};
    const uint64_t rotation = 1'800'000'000;
    // OLD_SET is listed with a start time and a rotation time; the clock below is set to those
    // times multiplied by 1000.
    install_records({{"S_1", summoner}, {"OLD_1", record("Old", 2, "Neutral", "OLD_SET")}}, "clock-revision",
                    {{"OLD_SET", "旧", "Old", 1'000'000'000, rotation}});
    {
        ScopedTestClock before{static_cast<int64_t>(rotation - 1) * 1000};
        // One unit before rotation, OLD_1 still counts as Standard and is offered.
        EXPECT_EQ(ids_of(pool_for("S_1")), (Ids{"OLD_1"}));
    }
    ScopedTestClock after{static_cast<int64_t>(rotation) * 1000};
    EXPECT_EQ(ids_of(pool_for("S_1")), Ids{});
    // FT_WILD ignores the rotation, so OLD_1 is offered again.
    EXPECT_EQ(ids_of(pool_for("S_1", "FT_WILD")), (Ids{"OLD_1"}));
}

TEST_F(CardPoolResolve, PoolItemsFromIds) {
    RawCardMeta unnamed = record("", 4);
    unnamed.name = "无名";
    install_records({{"A_1", record("Alpha", 1)}, {"U_1", unnamed}});
    // The empty id gives no item and requests nothing. U_1 has an empty English name, so its
    // name_en is absent.
    auto items = pool_items_from_ids(std::vector<std::string>{"U_1", "", "A_1"});
    EXPECT_FALSE(take_refresh_flag());  // an empty id asks for nothing
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (CardPoolItem{"U_1", "无名", std::nullopt, 4, "Common", "Neutral"}));
    EXPECT_EQ(items[1].name_en, std::optional<std::string>("Alpha"));
    // An unknown id gives no item and requests newer card data.
    pool_items_from_ids(std::vector<std::string>{"NOPE_1"});
    EXPECT_TRUE(take_refresh_flag());
}

}  // namespace
}  // namespace tarnwick::card_pool
