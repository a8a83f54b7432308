// The snapshot's JSON text: byte-exact for the empty snapshot, and a real
// game's snapshot at a fixed line of its log checked against a golden file
// that was read by eye once (Chinese names, costs, zones and counts).
#include "tracker/snapshot/format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "card_data/store.hpp"
#include "support/test_support.hpp"
#include "tracker/replay_support.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/snapshot/snapshot_schema.hpp"

namespace tarnwick::tracker {
namespace {

// Golden files are read from the source tree, through the TARNWICK_SOURCE_DIR definition, not from
// the build directory.
std::filesystem::path golden(const std::string& name) {
    return std::filesystem::path(TARNWICK_SOURCE_DIR) / "tests" / "tracker" / "golden" / name;
}

TEST(SnapshotFormat, EmptySnapshotIsByteExact) {
    TrackerSnapshot empty;
    empty.match_generation = 3;
    // The serialized text has no trailing newline, while the golden file ends with one.
    // check_snapshot_text returns an empty string when the text passes.
    const std::string text = serialize_snapshot(empty);
    EXPECT_EQ(text + "\n", testing::read_text(golden("snapshot_empty.json")));
    EXPECT_EQ(testing::check_snapshot_text(text), "");
}

TEST(SnapshotFormat, CostMapsNullsAndEscapes) {
    SummonPoolContext context;
    // The ids are inserted out of order but must come out sorted (CS2_0, CS2_017, CS2_029). An
    // empty hand must be written as [] rather than null, and the largest 32-bit mana in full.
    context.hand_costs = {{"CS2_029", {1, 3}}, {"CS2_017", {2}}, {"CS2_0", {0}}};
    context.hand = std::vector<std::string>{};
    context.mana = 4294967295u;
    const std::string text = serialize_summon_context(context);
    EXPECT_NE(text.find(R"("hand":[],)"), std::string::npos);
    EXPECT_NE(text.find(R"("hand_costs":{"CS2_0":[0],"CS2_017":[2],"CS2_029":[1,3]})"), std::string::npos);
    EXPECT_NE(text.find(R"("mana":4294967295,)"), std::string::npos);

    TrackedCard card{"X\"1", "名\n\x01", std::nullopt, -1, "COMMON", 0, 0};
    const auto card_text = [&card] {
        return json::page_json_text(0, [&](json::JsonWriter& w) { write_tracked_card(w, card); });
    };
    EXPECT_EQ(
        card_text(),
        R"({"card_id":"X\"1","name":"名\n\u0001","name_en":null,"cost":-1,"rarity":"COMMON","count":0,"initial_count":0})");

    // Broken UTF-8 never reaches the page: each bad byte becomes U+FFFD.
    card.name =
        "a\xFF"
        "b";
    EXPECT_NE(card_text().find("\"a\xEF\xBF\xBD"
                               "b\""),
              std::string::npos);
}

TEST(SnapshotFormat, MidGameSnapshotOfARealLog) {
    // Loads the built-in card data so the replayed names match the golden file. It is reset at the
    // end.
    card_data::install_card_data_for_test(
        std::make_shared<const card_data::CardDataState>(card_data::builtin_card_data_state()));
    testing::Replay replay;
    const std::string log =
        testing::read_text(testing::fixture_log("hstd-174258-ranked-standard-loss.power.log"));
    constexpr int kStopAfterLine = 7000;
    size_t end = 0;
    // Advances end past each of the first 7000 newlines, so the replay stops at a fixed point in
    // the log.
    for (int line = 0; line < kStopAfterLine; ++line) end = log.find('\n', end) + 1;
    testing::replay_text(replay, log.substr(0, end));

    const std::string text = serialize_snapshot(build_snapshot(replay.state));
    ASSERT_EQ(testing::check_snapshot_text(text), "");
    // Parsing into ordered_json keeps the key order while adding 2-space indentation, so a diff
    // against the golden file shows which field changed.
    const std::string pretty = nlohmann::ordered_json::parse(text).dump(2) + "\n";
    // Setting TARNWICK_WRITE_GOLDEN rewrites the golden file from this run before the comparison,
    // so the check then passes by construction.
    if (std::getenv("TARNWICK_WRITE_GOLDEN")) testing::write_text(golden("snapshot_midgame.json"), pretty);
    EXPECT_EQ(pretty, testing::read_text(golden("snapshot_midgame.json")));
    card_data::reset_card_data_store_for_test();
}

}  // namespace
}  // namespace tarnwick::tracker
