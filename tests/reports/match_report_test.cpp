// The report bodies and the deck id, from records alone.
#include "reports/match_report.hpp"

#include <gtest/gtest.h>

namespace tarnwick::reports {
namespace {

using tracker::MatchDeckCard;
using tracker::MatchRecord;

// Baseline record: a ranked standard Mage win over nine turns with a complete one-card deck of two
// CS2_029. Each test changes one field from here, and the default match type is one of the inputs
// deck_id hashes.
MatchRecord mage(std::string match_type = "GT_RANKED") {
    MatchRecord record;
    record.id = "m1";
    record.format = "FT_STANDARD";
    record.match_type = std::move(match_type);
    record.player_class = "MAGE";
    record.opponent_class = "WARRIOR";
    record.result = "WON";
    record.turns = 9;
    record.created_at = 1'700'000'000;
    record.deck_cards = {MatchDeckCard{"CS2_029", "Fireball", std::nullopt, 4, "COMMON", 2}};
    record.deck_complete = true;
    return record;
}

// The expected digests are pinned. Any change to which fields deck_id hashes, their order or their
// normalization changes them and fails this test.
TEST(DeckId, HashesFormatClassCardsAndTheKnownGameType) {
    EXPECT_EQ(deck_id(mage()), "4e1c1303aa7babb5583496cf67bf0773b0bf955a9ee101bc822b24e98df943ef");
    // An unknown game type is left out of the hashed list.
    EXPECT_EQ(deck_id(mage("GT_UNKNOWN")),
              "ae2f8d8b53124d7703228069584130f363d14b5bb35b94fdb0f4adf36df4947d");
    // The class is normalized, so lowercase "mage" hashes like "MAGE". CORE_CS2_029 folds into
    // CS2_029, so two single copies add up to the baseline's count of two and give the same id.
    MatchRecord lower = mage();
    lower.player_class = "mage";
    lower.deck_cards = {MatchDeckCard{"CORE_CS2_029"}, MatchDeckCard{"CS2_029"}};
    EXPECT_EQ(deck_id(lower), deck_id(mage()));
}

TEST(DeckCards, CorePrefixIsDroppedAndEqualIdsAddUpInByteOrder) {
    MatchRecord record = mage();
    // Trace: CORE_CS2_029 (1) and CS2_029 (1) merge into CS2_029 with count 2. "b" keeps the
    // default count 1. "A_CORE_x" keeps its name because the prefix is dropped only at the front,
    // and it brings its own count 2.
    record.deck_cards = {MatchDeckCard{"CORE_CS2_029"}, MatchDeckCard{"b"}, MatchDeckCard{"CS2_029"},
                         MatchDeckCard{"A_CORE_x", "", std::nullopt, 0, "", 2}};
    // The list is in byte order, so the uppercase "A_CORE_x" and "CS2_029" come before the
    // lowercase "b".
    EXPECT_EQ(
        deck_card_list(record).dump(),
        R"([{"card_id":"A_CORE_x","count":2},{"card_id":"CS2_029","count":2},{"card_id":"b","count":1}])");
}

TEST(ReportFormat, NamesAndGameTypes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Known format names match in any case and gain the FT_ prefix, and an already prefixed name
    // passes unchanged. An empty string and a game-type name become FT_UNKNOWN. Any other name is
    // uppercased as it stands ("odd" gives "ODD").
    for (const Case& c : {Case{"standard", "FT_STANDARD"}, Case{"Wild", "FT_WILD"}, Case{"twist", "FT_TWIST"},
                          Case{"CLASSIC", "FT_CLASSIC"}, Case{"FT_WILD", "FT_WILD"}, Case{"", "FT_UNKNOWN"},
                          Case{"GT_ARENA", "FT_UNKNOWN"}, Case{"odd", "ODD"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_report_format(c.in), c.out);
    }
    struct TypeCase {
        std::optional<std::string> source;
        std::string mapped;
    };
    // Only the listed uppercase GT_ names are translated. GT_UNKNOWN, UNKNOWN and a missing value
    // all give UNKNOWN. Lowercase or unlisted names pass through unchanged.
    for (const TypeCase& c :
         {TypeCase{"GT_UNDERGROUND_ARENA_PLAYER_VS_AI", "ARENA"}, TypeCase{"GT_RANKED", "RANKED"},
          TypeCase{"GT_CASUAL", "CASUAL"}, TypeCase{"GT_VS_FRIEND", "FRIENDLY"},
          TypeCase{"GT_FSG_BRAWL_2P_COOP", "BRAWL"}, TypeCase{"GT_UNKNOWN", "UNKNOWN"},
          TypeCase{"UNKNOWN", "UNKNOWN"}, TypeCase{std::nullopt, "UNKNOWN"},
          TypeCase{"gt_ranked", "gt_ranked"}, TypeCase{"GT_BATTLEGROUNDS", "GT_BATTLEGROUNDS"}}) {
        SCOPED_TRACE(c.source.value_or("none"));
        EXPECT_EQ(mapped_game_type(c.source), c.mapped);
    }
}

TEST(MatchReport, SortedKeysAndTheTypeSourceUnmapped) {
    // The match type is empty and the format holds a game-type name. The expected body shows that
    // match_type is then taken from the format field and sent raw (GT_ARENA, not the mapped
    // ARENA), while the format itself becomes FT_UNKNOWN.
    MatchRecord arena = mage("");
    arena.format = "GT_ARENA";
    arena.mulligan_cards = {{"CS2_029", true}, {"EX1_277", false}};
    arena.telemetry_id = "m_abc";
    auto report = build_match_report(arena, "client", std::nullopt);
    ASSERT_TRUE(report);
    // The keys come out in alphabetical order. The id is the telemetry id when one is set, and
    // there is no deck_id key when none is passed.
    EXPECT_EQ(
        report->dump(),
        R"({"client_id":"client","created_at":1700000000,"format":"FT_UNKNOWN","id":"m_abc","match_type":"GT_ARENA",)"
        R"("mulligan_cards":[{"card_id":"CS2_029","is_kept":true},{"card_id":"EX1_277","is_kept":false}],)"
        R"("opponent_class":"WARRIOR","player_class":"MAGE","result":"WON","turns":9})");
    // A deck id that is passed is copied into the report as is. Without a telemetry id, the
    // record's own id is sent.
    EXPECT_EQ((*build_match_report(mage(), "c", "d"))["deck_id"], "d");
    EXPECT_EQ((*build_match_report(mage(), "c", std::nullopt))["id"], "m1");
    // The deck body uses the same normalized format and raw type source as the match body, and an
    // empty name.
    EXPECT_EQ(build_deck_report(arena, "client").dump(),
              R"({"cards":[{"card_id":"CS2_029","count":2}],"client_id":"client","format":"FT_UNKNOWN",)"
              R"("match_type":"GT_ARENA","name":"","player_class":"MAGE"})");

    // An unknown or empty player class, or a draw, yields no report at all rather than a partial
    // one.
    for (auto [cls, result] :
         {std::pair{"UNKNOWN", "WON"}, std::pair{"", "WON"}, std::pair{"MAGE", "DRAW"}}) {
        MatchRecord record = mage();
        record.player_class = cls;
        record.result = result;
        EXPECT_FALSE(build_match_report(record, "", std::nullopt)) << cls << " " << result;
    }
}

}  // namespace
}  // namespace tarnwick::reports
