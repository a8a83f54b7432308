// get_card_pool as the front end calls it, through the real program on its
// headless backend, with card data of the test's own in force (a valid
// card_data_cache.json in the data directory).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/digest.hpp"
#include "card_data/documents.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Builds one record in the short-key shape the cache stores: "n" gets the name with "（中）"
// appended, "e" the plain name, "c" the cost, then fixed rarity, class, set, kind and a true "s".
// Keys in extra are copied in afterwards and replace any default of the same key, so passing {"c",
// 7} would change the cost.
Json card(const std::string& name, int cost, Json extra = Json::object()) {
    Json record = {{"n", name + "（中）"}, {"e", name}, {"c", cost},     {"r", "Rare"},
                   {"k", "Neutral"},       {"s", true}, {"set", "CORE"}, {"kind", "MINION"}};
    for (auto& [key, value] : extra.items()) record[key] = value;
    return record;
}

// Card data for the command tests. DECK_1 carries a summon rule with a deck source. A_1 and B_1
// are plain collectible cards. TTN_721 has three non-collectible records whose ids add the
// suffixes t, t1 and t2.
void write_card_data(const fs::path& home) {
    Json metadata = {
        {"DECK_1",
         card("Deck summoner", 5, {{"collectible", true}, {"summon_pools", {{{"source", "deck"}}}}})},
        {"A_1", card("Alpha", 1, {{"collectible", true}})},
        {"B_1", card("Beta", 2, {{"collectible", true}})},
        {"TTN_721", card("Titan", 10, {{"collectible", true}})},
        {"TTN_721t", card("Ability one", 0)},
        {"TTN_721t1", card("Ability two", 0)},
        {"TTN_721t2", card("Ability three", 0)},
    };
    // The body is dumped once, and that same string is both hashed and stored, so the digest given
    // to write_cached_data is taken over exactly the bytes it wraps.
    const std::string body =
        Json{{"schema_version", 1}, {"build", "pool-fixture"}, {"metadata", metadata}}.dump();
    // The cache has to land in this directory below the temporary home; SetUp passes the same home
    // to headless_options when it starts the child.
    const fs::path data = home / "Library" / "Application Support" / "com.tarnwick.app";
    fs::create_directories(data);
    write_text(data / "card_data_cache.json",
               card_data::write_cached_data({sha256_hex(body), "https://storage.invalid/cd/", body}));
}

// Each test gets a fresh temporary home holding card data and its own child process of the real
// binary.
class CardPoolCommand : public ::testing::Test {
protected:
    // Order matters here: the data is written before the child starts, so it is in force from
    // startup. No command is sent until a line containing "ready" arrives, and a failed wait
    // aborts the test through ASSERT_TRUE.
    void SetUp() override {
        write_card_data(home_.path());
        child_ = std::make_unique<Child>(TARNWICK_BINARY, headless_options(home_.path()));
        ASSERT_TRUE(child_->wait_for([](const Json& line) { return line.contains("ready"); }));
    }

    // The answer line of one command: {"id", "ok"} or {"id", "error"}.
    Json ask(const Json& args) {
        // Ids count up from 1 within each fixture, so answer_to(id) can pick this request's reply
        // out of the child's output lines.
        const int id = ++last_id_;
        child_->send_line(Json{{"id", id}, {"cmd", "get_card_pool"}, {"args", args}}.dump());
        auto answer = child_->wait_for(answer_to(id));
        // When no answer arrives, the result is a null Json, so the caller's comparisons fail
        // rather than dereference an empty result.
        return answer ? *answer : Json();
    }

    // Unwraps the "ok" payload and flags an error answer as a failure. Because a request with no
    // pool also answers with a null "ok", the EXPECT is what tells the two cases apart.
    Json pool(const Json& args) {
        Json answer = ask(args);
        EXPECT_TRUE(answer.contains("ok")) << answer;
        return answer.value("ok", Json());
    }

    TempDir home_;
    std::unique_ptr<Child> child_;
    int last_id_ = 0;
};

// Lists each item's card_id in the order given, without removing duplicates, so a test can see any
// deduplication the program did.
Json card_ids(const Json& pool) {
    Json ids = Json::array();
    for (const Json& item : pool["cards"]) ids.push_back(item["card_id"]);
    return ids;
}

TEST_F(CardPoolCommand, DecodesItsArgumentsAndFillsTheDeck) {
    // Only cardId is the same as three nulls: Standard, no deck, empty context.
    const Json bare = pool({{"cardId", "DECK_1"}});
    EXPECT_EQ(
        bare,
        pool({{"cardId", "DECK_1"}, {"format", nullptr}, {"deckCards", nullptr}, {"context", nullptr}}));
    // With no deck known, the deck-sourced pool of DECK_1 has no cards, has no description and is
    // marked context_dependent.
    EXPECT_EQ(bare["cards"], Json::array());
    EXPECT_EQ(bare["description"], nullptr);
    EXPECT_EQ(bare["context_dependent"], true);

    // deckCards fill an absent deck, duplicates and all.
    const Json filled = pool(
        {{"cardId", "DECK_1"}, {"deckCards", {"A_1", "A_1", "B_1"}}, {"context", {{"hero_class", "MAGE"}}}});
    // The input {"A_1","A_1","B_1"} gives A_1 then B_1, so the repeated A_1 shows up once in the
    // pool.
    EXPECT_EQ(card_ids(filled), (Json{"A_1", "B_1"}));
    EXPECT_EQ(filled["description"], "牌库：本局已知候选");
    EXPECT_EQ(filled["description_en"], "deck: known candidates");

    // A context with a deck, even an empty one, ignores deckCards.
    const Json kept =
        pool({{"cardId", "DECK_1"}, {"deckCards", {"A_1"}}, {"context", {{"deck", Json::array()}}}});
    // An explicit empty deck in the context wins over deckCards {"A_1"}. The cards stay empty,
    // while the deck description still appears.
    EXPECT_EQ(kept["cards"], Json::array());
    EXPECT_EQ(kept["description"], "牌库：本局已知候选");
}

TEST_F(CardPoolCommand, AnswersPoolsAndNullsAsJson) {
    const Json titan = pool({{"cardId", "TTN_721"}});
    // The whole pool is compared as text. This fixes the key order, the compact form, the "（中）"
    // names from the fixture and the listing of abilities in t, t1, t2 order.
    EXPECT_EQ(
        titan.dump(),
        R"({"card_id":"TTN_721","title":"泰坦技能","title_en":"Titan Abilities","pool_type":"titan",)"
        R"("description":"泰坦随从可在每回合释放一项未使用的强力技能。",)"
        R"("description_en":"Titans can activate one unused ability each turn.","cards":[)"
        R"({"card_id":"TTN_721t","name":"Ability one（中）","name_en":"Ability one","cost":0,"rarity":"Rare","card_class":"Neutral"},)"
        R"({"card_id":"TTN_721t1","name":"Ability two（中）","name_en":"Ability two","cost":0,"rarity":"Rare","card_class":"Neutral"},)"
        R"({"card_id":"TTN_721t2","name":"Ability three（中）","name_en":"Ability three","cost":0,"rarity":"Rare","card_class":"Neutral"}],)"
        R"("context_dependent":false})");
    // Ids that resolve to no pool come back as a JSON null inside "ok", not as an error. A_1 shows
    // that a plain collectible card with no rule gets no pool.
    EXPECT_EQ(pool({{"cardId", "CORE_CAP_805t"}}), nullptr);
    EXPECT_EQ(pool({{"cardId", "NOT_A_CARD"}}), nullptr);
    EXPECT_EQ(pool({{"cardId", "A_1"}}), nullptr);
}

TEST_F(CardPoolCommand, RefusesArgumentsItCannotDecode) {
    Json long_context = Json::array();
    // A 26-element context array is longer than the array form accepts; the reader's own test
    // refuses the same length.
    for (int i = 0; i < 26; ++i) long_context.push_back(nullptr);
    // Each error text names the argument that failed to decode, followed by the decoder's message.
    const std::string prefix = "invalid args `context` for command `get_card_pool`: ";
    const std::pair<Json, std::string> cases[] = {
        {{{"cardId", "A_1"}, {"context", {{"mana", 3.5}}}},
         prefix + "invalid type: floating point `3.5`, expected u32"},
        {{{"cardId", "A_1"}, {"context", {{"mana", -1}}}},
         prefix + "invalid value: integer `-1`, expected u32"},
        {{{"cardId", "A_1"}, {"context", {{"hand_costs", nullptr}}}},
         prefix + "invalid type: null, expected a map"},
        {{{"cardId", "A_1"}, {"context", "x"}},
         prefix + "invalid type: string \"x\", expected struct SummonPoolContext"},
        {{{"cardId", "A_1"}, {"context", long_context}},
         prefix + "invalid length 26, expected fewer elements in array"},
        {{{"cardId", "A_1"}, {"format", 1}},
         "invalid args `format` for command `get_card_pool`: invalid type: integer `1`, expected a string"},
        {{{"format", "WILD"}},
         "invalid args `cardId` for command `get_card_pool`: command get_card_pool missing required key "
         "cardId"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.dump());
        // value("error", Json()) gives null when the answer has no error key, so a request that
        // was wrongly accepted fails the comparison.
        EXPECT_EQ(ask(args).value("error", Json()), expected);
    }
}

}  // namespace
}  // namespace tarnwick::testing
