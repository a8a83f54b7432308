// The two JSON records of the card pools: the match context the front end
// hands back, and the pool written for the front end and read back for the
// desktop preview.
#include <gtest/gtest.h>

#include "card_pool/pool_response.hpp"
#include "card_pool/summon_context.hpp"

namespace tarnwick::card_pool {
namespace {

using Ids = std::vector<std::string>;

// Parses and reads a context, and records the reader's message as a failure if the context is
// refused. In that case it returns a default context so the test can go on.
SummonPoolContext read_ok(const std::string& text) {
    auto context = read_summon_pool_context(Json::parse(text));
    EXPECT_TRUE(context.ok()) << context.error();
    return context.ok() ? context.value() : SummonPoolContext{};
}

TEST(SummonPoolContextReader, ReadsWhatIsThereAndDefaultsTheRest) {
    // An empty object equals the default context, so every field can be left out.
    EXPECT_EQ(read_ok("{}"), SummonPoolContext{});

    // Nulls, empties, duplicates and a limit together: a null hand stays unset, an empty deck is
    // set but empty, board keeps its order and repeats, and spell_damage takes 4294967295, the
    // largest u32.
    SummonPoolContext context = read_ok(
        R"({"hand":null,"deck":[],"board":["B","A","B"],"hand_costs":{"X":[3,1]},"hero_class":"MAGE",)"
        R"("mana":0,"armor":null,"spell_damage":4294967295,"player_name":{"any":[1]}})");
    EXPECT_FALSE(context.hand);
    EXPECT_EQ(context.deck, Ids{});
    EXPECT_EQ(context.board, (Ids{"B", "A", "B"}));
    EXPECT_EQ(context.hand_costs, (CostMap{{"X", {3, 1}}}));
    EXPECT_EQ(context.hero_class, "MAGE");
    EXPECT_EQ(context.mana, 0u);
    EXPECT_FALSE(context.armor);
    EXPECT_EQ(context.spell_damage, 4294967295u);
    // deck_costs is missing from the input and stays empty.
    EXPECT_TRUE(context.deck_costs.empty());

    // The array form fills fields in declaration order; the rest stay unset.
    Json array = Json::array();
    // Array form: the twelve one-id lists show that index 0 lands in deck and index 11 in
    // played_created. Six empty maps follow, then the hero class at index 18. Fields after that,
    // such as hand_size and spell_damage, stay unset.
    for (int i = 0; i < 12; ++i) array.push_back(Json::array({"C" + std::to_string(i)}));
    for (int i = 0; i < 6; ++i) array.push_back(Json::object());
    array.push_back("ROGUE");
    auto from_array = read_summon_pool_context(array);
    ASSERT_TRUE(from_array.ok()) << from_array.error();
    EXPECT_EQ(from_array->deck, Ids{"C0"});
    EXPECT_EQ(from_array->played_created, Ids{"C11"});
    EXPECT_EQ(from_array->hero_class, "ROGUE");
    EXPECT_FALSE(from_array->hand_size);
    EXPECT_FALSE(from_array->spell_damage);
}

// Error texts are compared word for word, including the backquotes and the type names.
TEST(SummonPoolContextReader, RefusesWrongValuesWithTheReadersTexts) {
    Json too_long = Json::array();
    for (int i = 0; i < 26; ++i) too_long.push_back(nullptr);
    // 3.0 is refused just like 3.5, because a floating-point number is never accepted as u32 even
    // when whole. 4294967296 is one more than the largest value accepted above.
    const std::pair<Json, std::string> cases[] = {
        {Json::parse(R"({"mana":3.5})"), "invalid type: floating point `3.5`, expected u32"},
        {Json::parse(R"({"mana":3.0})"), "invalid type: floating point `3.0`, expected u32"},
        {Json::parse(R"({"mana":-1})"), "invalid value: integer `-1`, expected u32"},
        {Json::parse(R"({"mana":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
        {Json::parse(R"({"hand_costs":null})"), "invalid type: null, expected a map"},
        {Json::parse(R"({"hand_costs":{"X":[-2]}})"), "invalid value: integer `-2`, expected u32"},
        {Json::parse(R"({"hero_class":null})"), "invalid type: null, expected a string"},
        {Json::parse(R"({"hand":["A",1]})"), "invalid type: integer `1`, expected a string"},
        {Json::parse(R"({"hand":"A"})"), "invalid type: string \"A\", expected a sequence"},
        {Json("x"), "invalid type: string \"x\", expected struct SummonPoolContext"},
        {Json(7), "invalid type: integer `7`, expected struct SummonPoolContext"},
        {too_long, "invalid length 26, expected fewer elements in array"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        auto context = read_summon_pool_context(value);
        // ASSERT_FALSE returns from the whole test, so the first value that is wrongly accepted
        // stops checking of the later cases.
        ASSERT_FALSE(context.ok());
        EXPECT_EQ(context.error(), expected);
    }
}

// A pool that exercises the writer's edge cases: a quote that must be escaped, name_en absent on
// one item and an empty string on the other, a cost of 4294967295, and description_en left unset.
CardPoolResponse sample_pool() {
    CardPoolResponse pool;
    pool.card_id = "CORE_X_1";
    pool.title = "召唤候选";
    pool.title_en = "Summon Candidates";
    pool.pool_type = "summon";
    pool.description = "牌库：本局已知候选";
    // Item fields in order: card_id, name, name_en, cost, rarity, card_class. The written keys and
    // the positions in the array form follow the same order.
    pool.cards = {{"A_1", "甲\"引号\"", std::nullopt, 2, "Rare", "Mage"},
                  {"B_1", "乙", "", 4294967295u, "Epic", "Neutral"}};
    pool.context_dependent = true;
    return pool;
}

TEST(CardPoolResponseJson, WritesEightKeysCompactlyAndReadsThemBack) {
    const CardPoolResponse pool = sample_pool();
    // The writer gives compact JSON with its eight keys in a fixed order. Absent optionals become
    // null, while an empty name_en stays "".
    const std::string text = write_card_pool_response(pool);
    EXPECT_EQ(
        text,
        R"({"card_id":"CORE_X_1","title":"召唤候选","title_en":"Summon Candidates","pool_type":"summon",)"
        R"("description":"牌库：本局已知候选","description_en":null,"cards":[)"
        R"({"card_id":"A_1","name":"甲\"引号\"","name_en":null,"cost":2,"rarity":"Rare","card_class":"Mage"},)"
        R"({"card_id":"B_1","name":"乙","name_en":"","cost":4294967295,"rarity":"Epic","card_class":"Neutral"}],)"
        R"("context_dependent":true})");
    // An absent pool is written as the bare literal null.
    EXPECT_EQ(write_card_pool_response(std::nullopt), "null");

    // Reading the written text back must give an equal pool, which includes telling a null name_en
    // apart from an empty one.
    auto back = read_card_pool_response(Json::parse(text));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), pool);

    // The array form of the same pool.
    Json array =
        Json::array({"CORE_X_1", "召唤候选", "Summon Candidates", "summon", "牌库：本局已知候选", nullptr,
                     Json::array({Json::array({"A_1", "甲\"引号\"", nullptr, 2, "Rare", "Mage"}),
                                  Json::array({"B_1", "乙", "", 4294967295u, "Epic", "Neutral"})}),
                     true});
    // The array form gives the eight fields by position in key order, with each item as a
    // six-element array.
    auto from_array = read_card_pool_response(array);
    ASSERT_TRUE(from_array.ok()) << from_array.error();
    EXPECT_EQ(from_array.value(), pool);

    // A JSON null reads successfully as an empty optional, matching how an absent pool is written.
    auto null = read_card_pool_response(Json(nullptr));
    ASSERT_TRUE(null.ok());
    EXPECT_FALSE(null.value());

    // Leaving out description, description_en and context_dependent is accepted: context_dependent
    // defaults to false and description to absent. The unknown key "extra" is ignored.
    Json minimal =
        Json::parse(R"({"card_id":"X","title":"t","title_en":"T","pool_type":"token","cards":[],"extra":1})");
    auto read_minimal = read_card_pool_response(minimal);
    ASSERT_TRUE(read_minimal.ok());
    EXPECT_FALSE(read_minimal.value()->context_dependent);
    EXPECT_FALSE(read_minimal.value()->description);
}

TEST(CardPoolResponseJson, RefusesIncompleteOrWronglyTypedPools) {
    // Only card_id is reported for {"title":"t"}, and it comes first of the fields that are
    // missing. Arrays that are too short report the expected count: 8 for a pool and 6 for an
    // item. A ninth element is refused as too many.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"card_id":"X","title":"t","title_en":"T","pool_type":"token"})", "missing field `cards`"},
        {R"({"title":"t"})", "missing field `card_id`"},
        {R"({"card_id":"X","title":"t","title_en":"T","pool_type":"token","cards":[{"card_id":"A","name":"n",)"
         R"("cost":1,"rarity":"r"}]})",
         "missing field `card_class`"},
        {R"({"card_id":"X","title":"t","title_en":"T","pool_type":"token","cards":[["A","n",null,-1,"r","k"]]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"card_id":"X","title":"t","title_en":"T","pool_type":"token","cards":[["A","n",null,1.5,"r","k"]]})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"card_id":"X","title":"t","title_en":"T","pool_type":"token","cards":[["A","n"]]})",
         "invalid length 2, expected struct CardPoolItem with 6 elements"},
        {R"(["X","t","T"])", "invalid length 3, expected struct CardPoolResponse with 8 elements"},
        {R"(["X","t","T","token",null,null,[],false,1])",
         "invalid length 9, expected fewer elements in array"},
        {R"("pool")", "invalid type: string \"pool\", expected struct CardPoolResponse"},
        {R"({"card_id":"X","title":"t","title_en":"T","pool_type":"token","cards":[7]})",
         "invalid type: integer `7`, expected struct CardPoolItem"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto pool = read_card_pool_response(Json::parse(text));
        ASSERT_FALSE(pool.ok());
        EXPECT_EQ(pool.error(), expected);
    }
}

}  // namespace
}  // namespace tarnwick::card_pool
