/*
 * Checks the two readers of entity references in log payloads against tables of inputs and
 * expected results. parse_entity_ref turns a reference followed by "tag=... value=..." into a
 * TagChange, and parse_show_entity turns a reference followed by an optional CardID into a
 * ShownEntity. Each table is run case by case under SCOPED_TRACE, so a failure names its input
 * text. The PrintTo overloads let gtest print both result types in failure messages, and show
 * writes an absent optional as "-".
 */
#include "tracker/parser/entity_refs.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

namespace tarnwick::tracker {

// Renders an optional field for the printers. An empty optional gives "-" and a string is written
// as it is. if constexpr keeps std::to_string from being instantiated for strings, so a numeric
// field goes through to_string: an id of 12 prints "12".
template <typename T>
std::string show(const std::optional<T>& value) {
    if (!value) return "-";
    if constexpr (std::is_same_v<T, std::string>) {
        return *value;
    } else {
        return std::to_string(*value);
    }
}

// gtest prints a value through a PrintTo overload for its type, so a mismatch lists every field
// instead of raw bytes.
void PrintTo(const TagChange& c, std::ostream* out) {
    *out << "{tag=" << c.tag << " value=" << c.value << " id=" << show(c.entity_id)
         << " card=" << show(c.card_id) << " name=" << show(c.entity_name) << " player=" << show(c.player)
         << "}";
}

void PrintTo(const ShownEntity& s, std::ostream* out) {
    *out << "{id=" << s.entity_id << " card=" << show(s.card_id) << "}";
}

namespace {

TEST(ParseEntityRef, ReadsEveryFormOfTheEntity) {
    struct Case {
        std::string text;
        std::optional<TagChange> expected;
    };
    // Expected TagChange fields run tag, value, id, card id, name, player. An empty "cardId="
    // gives no card id, and a bare player name gives no id. Without "value=", or with it before
    // "tag=", there is no result; an empty "value=" gives 0.
    const Case cases[] = {
        {"GameEntity tag=STEP value=FINAL_GAMEOVER ", TagChange{"STEP", 15, 1, {}, {}, {}}},
        {"[entityName=Fireball id=12 zone=HAND zonePos=3 cardId=CS2_029 player=2] tag=ZONE value=PLAY ",
         TagChange{"ZONE", 1, 12, "CS2_029", "Fireball", 2}},
        {"[entityName=Fireball id=12 zone=HAND zonePos=3 cardId= player=2] tag=ZONE value=PLAY",
         TagChange{"ZONE", 1, 12, {}, "Fireball", 2}},
        {"[entityName=UNKNOWN ENTITY [cardType=INVALID] id=52 zone=DECK zonePos=0 cardId= player=2] "
         "tag=ZONE_POSITION value=1 ",
         TagChange{"ZONE_POSITION", 1, 52, {}, {}, 2}},
        {"17 tag=ZONE value=HAND", TagChange{"ZONE", 3, 17, {}, {}, {}}},
        {"Kaibu#11431 tag=PLAYSTATE value=WON ", TagChange{"PLAYSTATE", 4, {}, {}, {}, {}}},
        {"UNKNOWN HUMAN PLAYER tag=MULLIGAN_STATE value=INPUT",
         TagChange{"MULLIGAN_STATE", 1, {}, {}, {}, {}}},
        // A bracketed reference whose id is no number stays unresolved.
        {"[entityName=X id=abc zone=PLAY] tag=ZONE value=PLAY", TagChange{"ZONE", 1, {}, {}, "X", {}}},
        // Without " id=" the name runs to the bracket.
        {"[entityName=X zone=PLAY] tag=ATK value=3", TagChange{"ATK", 3, {}, {}, "X zone=PLAY", {}}},
        {"[entityName=Nagaling id=127 zone=SETASIDE zonePos=0 cardId=TSC_052t player=1] "
         "tag=TAG_SCRIPT_DATA_ENT_1 value=128 DEF CHANGE",
         TagChange{"TAG_SCRIPT_DATA_ENT_1", 128, 127, "TSC_052t", "Nagaling", 1}},
        {"[id=81 cardId= type=INVALID zone=DECK zonePos=0 player=1] tag=ZONE value=HAND",
         TagChange{"ZONE", 3, 81, {}, {}, 1}},
        {"[id=9 cardId=player1 player=1] tag=ZONE value=HAND", TagChange{"ZONE", 3, 9, {}, {}, 1}},
        {"17 tag=ZONE", std::nullopt},
        {"17 value=3 tag=ZONE", std::nullopt},
        {"", std::nullopt},
        {"tag=ZONE value=", TagChange{"ZONE", 0, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The comparison is on optionals, so an expected nullopt passes only when the parser also
        // rejects the text.
        EXPECT_EQ(parse_entity_ref(c.text), c.expected);
    }
}

// The trailing CardID wins over the bracketed cardId, its key matches in any case, and line
// endings are trimmed. A reference with no readable id yields no result at all.
TEST(ParseShowEntity, TakesTheTrailingCardIdAndTheEntityId) {
    struct Case {
        std::string text;
        std::optional<ShownEntity> expected;
    };
    const Case cases[] = {
        {"[entityName=UNKNOWN ENTITY [cardType=INVALID] id=33 zone=DECK zonePos=0 cardId= player=2] "
         "CardID=BOT_054",
         ShownEntity{33, "BOT_054"}},
        {"33 CardID=BOT_054", ShownEntity{33, "BOT_054"}},
        {"33 CardID=BOT_054\r\n", ShownEntity{33, "BOT_054"}},
        {"33", ShownEntity{33, {}}},
        {"33 CardID=", ShownEntity{33, {}}},
        {"[entityName=X id=33 cardId=OLD_1] cardid=NEW_2", ShownEntity{33, "NEW_2"}},
        {"[entityName=X zone=DECK] CardID=BOT_054", std::nullopt},
        {"abc CardID=BOT_054", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_show_entity(c.text), c.expected);
    }
}

}  // namespace
}  // namespace tarnwick::tracker
