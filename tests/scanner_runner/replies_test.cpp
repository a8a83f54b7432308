// The readers of the helper's documents: what they accept and the reader's
// texts for what they refuse.
#include "scanner_runner/replies.hpp"

#include <gtest/gtest.h>

#include "scanner_runner/authorize.hpp"

namespace tarnwick::scanner_runner {
namespace {

// A leading space, a trailing newline and the unknown member "extra" are accepted; cards come
// either as objects or as arrays.
TEST(MacScannerOutput, ReadsTheCollectionDocument) {
    auto read = parse_mac_scanner_output(
        R"( {"success":true,"battle_tag":"A#1","account_id":{"hi":1,"lo":2},"extra":[1,{"x":null}],)"
        R"("cards":[{"card_id":"CS2_029","count":3,"premium":0,"trial":1},["EX1_001",1,1,0]],)"
        R"("decks":[{"id":"9007199254740993","name":"Big\/Small","card_ids":["A"]},)"
        R"({"id":"2","name":"","card_ids":[],"main_deck_card_ids":["B"]}]})"
        "\n");
    ASSERT_TRUE(read.ok()) << read.error();
    // Members are read by name, so their order in the object does not matter.
    EXPECT_TRUE(read->success);
    EXPECT_EQ(read->battle_tag, "A#1");
    ASSERT_EQ(read->cards.size(), 2u);
    EXPECT_EQ(read->cards[0].count, 3u);
    EXPECT_EQ(read->cards[0].trial, 1u);
    EXPECT_EQ(read->cards[1].card_id, "EX1_001");
    EXPECT_EQ(read->cards[1].premium, 1u);  // array form: card_id, premium, count, trial
    ASSERT_EQ(read->decks.size(), 2u);
    // 9007199254740993 is 2^53 + 1; kept as a string it survives exactly, where a double would
    // not.
    EXPECT_EQ(read->decks[0].id, "9007199254740993");
    // The escaped slash "\/" is read as a plain slash.
    EXPECT_EQ(read->decks[0].name, "Big/Small");
    // main_deck_card_ids is optional: absent in the first deck, present in the second.
    EXPECT_FALSE(read->decks[0].main_deck_card_ids);
    EXPECT_EQ(read->decks[1].main_deck_card_ids, std::vector<std::string>{"B"});
}

TEST(MacScannerOutput, RefusesWhatIsNotOneDocument) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Each message names the problem and the line and column where reading stopped; duplicate
    // members and trailing text are refused, and empty input reports column 0.
    const Case cases[] = {
        {R"({"success":true,"decks":[]})", "missing field `cards` at line 1 column 27"},
        {R"({"success":true,"success":false,"cards":[],"decks":[]})",
         "duplicate field `success` at line 1 column 25"},
        {R"({"success":true,"cards":[{"card_id":"A","count":-1,"premium":0,"trial":0}],"decks":[]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 50"},
        {R"({"success":null,"cards":[],"decks":[]})",
         "invalid type: null, expected a boolean at line 1 column 15"},
        {R"({"success":true,"cards":[],"decks":[]} x)", "trailing characters at line 1 column 40"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = parse_mac_scanner_output(c.text);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(ActiveDeckRaw, DefaultsAndRequiredMembers) {
    auto list = parse_active_deck_list(
        R"([{"id":"1","name":"Mage"},{"id":"2","name":"W","hero":null,"is_selected":true,)"
        R"("cards":[{"id":"A","count":-1},["B",2]]}])");
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 2u);
    // Absent hero, is_selected and cards default to none, false and empty, and a null hero reads
    // as none too.
    EXPECT_EQ((*list)[0], (ActiveDeckRaw{"1", "Mage", std::nullopt, false, {}}));
    // Cards come as objects or as [id, count] arrays, and a negative count is accepted.
    EXPECT_EQ((*list)[1].cards, (std::vector<ActiveDeckCardRaw>{{"A", -1}, {"B", 2}}));

    struct Case {
        const char* text;
        const char* error;
    };
    // Unlike hero, is_selected and cards refuse null; count must fit a signed 32-bit integer, so
    // 2^31 is refused; the list itself must be an array.
    const Case cases[] = {
        {R"([{"id":"1"}])", "missing field `name` at line 1 column 11"},
        {R"([{"id":"1","name":"M","is_selected":null}])",
         "invalid type: null, expected a boolean at line 1 column 40"},
        {R"([{"id":"1","name":"M","cards":null}])",
         "invalid type: null, expected a sequence at line 1 column 34"},
        {R"([{"id":"1","name":"M","cards":[{"id":"A","count":2147483648}]}])",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 59"},
        {R"({"id":"1"})", "invalid type: map, expected a sequence at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = parse_active_deck_list(c.text);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(HelperErrorText, FillsWhatTheHelperLeftOut) {
    // A missing code is written as UNKNOWN, and with the middle argument absent the last text
    // follows the bracketed code.
    EXPECT_EQ(helper_error_text(std::nullopt, std::nullopt, "Authorization failed"),
              "[UNKNOWN] Authorization failed");
    EXPECT_EQ(helper_error_text("GAME_NOT_RUNNING", std::nullopt, "Unknown error"),
              "[GAME_NOT_RUNNING] Unknown error");
}

}  // namespace
}  // namespace tarnwick::scanner_runner
