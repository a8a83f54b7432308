/*
 * Checks how tag values from log lines become integers: signed numbers within the 32-bit range,
 * fixed upper-case names mapped to their codes, and 0 for everything else. It then checks that
 * zone, card-type and rarity codes map back to their names.
 */
#include "tracker/state/tag_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::tracker {
namespace {

TEST(ParseTagValue, NumbersNamesAndEverythingElse) {
    struct Case {
        std::string text;
        int32_t expected;
    };
    // Out-of-range numbers, trailing letters, lower-case names and unknown names all give 0, the
    // same as a written 0, so the value alone cannot tell them apart.
    const Case cases[] = {
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"-3", -3},
        {"+7", 7},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999999999999999", 0},
        {"12a", 0},
        {"HAND", 3},
        {"HERO", 3},
        {"MAGE", 4},
        {"DONE", 4},
        {"WON", 4},
        {"GRAVEYARD", 4},
        {"MINION", 4},
        {"SECRET", 5},
        {"REMOVEDFROMGAME", 7},
        {"ITEM", 8},
        {"TOKEN", 9},
        {"HERO_POWER", 10},
        {"RARE", 3},
        {"LEGENDARY", 5},
        {"COMMON", 0},
        {"DEMONHUNTER", 14},
        {"NEUTRAL", 12},
        {"CONCEDED", 8},
        {"COMPLETE", 3},
        {"FINAL_GAMEOVER", 15},
        {"FINAL_WRAPUP", 0},
        {"BEGIN_MULLIGAN", 0},
        {"TRUE", 1},
        {"FALSE", 0},
        {"hand", 0},
        {"PLAYER", 0},
        // Old clients write words after the value; the first token counts.
        {"3 DEF CHANGE", 3},
        {"69509 DEF CHANGE", 69509},
        {"HAND DEF CHANGE", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_tag_value(c.text), c.expected);
    }
}

// Each listed name goes to a code and back to the same name. Codes with no name fall back to
// UNKNOWN for zones, OTHER for card types and COMMON for rarities, so 0, 9 and -1 all read as
// UNKNOWN.
TEST(TagValueNames, ZoneCardTypeAndRarityComeBackAsTheirNames) {
    for (const char* zone : {"PLAY", "DECK", "HAND", "GRAVEYARD", "SECRET", "SETASIDE", "REMOVEDFROMGAME"}) {
        EXPECT_EQ(zone_name(parse_tag_value(zone)), zone);
    }
    for (const char* type :
         {"HERO", "MINION", "SPELL", "ENCHANTMENT", "WEAPON", "ITEM", "TOKEN", "HERO_POWER"}) {
        EXPECT_EQ(card_type_name(parse_tag_value(type)), type);
    }
    for (const char* rarity : {"FREE", "RARE", "EPIC", "LEGENDARY"}) {
        EXPECT_EQ(rarity_name(parse_tag_value(rarity)), rarity);
    }
    EXPECT_EQ(zone_name(9), "UNKNOWN");
    EXPECT_EQ(zone_name(0), "UNKNOWN");
    EXPECT_EQ(zone_name(-1), "UNKNOWN");
    EXPECT_EQ(card_type_name(2), "OTHER");
    EXPECT_EQ(card_type_name(11), "OTHER");
    EXPECT_EQ(rarity_name(1), "COMMON");
    EXPECT_EQ(rarity_name(6), "COMMON");
}

}  // namespace
}  // namespace tarnwick::tracker
