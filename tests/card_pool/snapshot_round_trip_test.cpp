// The context a snapshot carries goes back to get_card_pool unchanged: what
// the tracker's writer produces, the pool request's reader takes, field for
// field.
#include <gtest/gtest.h>

#include "card_data/store.hpp"
#include "card_pool/summon_context.hpp"
#include "lib/command_test_support.hpp"
#include "support/test_support.hpp"
#include "tracker/snapshot/format.hpp"

namespace tarnwick::card_pool {
namespace {

using Json = nlohmann::ordered_json;

// The full context sets every zone list, both cost maps and the scalars, so a field that the
// writer leaves out or the reader defaults would break the equality. The hand holds non-ASCII text
// with embedded quotes to exercise JSON escaping. weapon_attack is the largest 32-bit unsigned
// value, so it must come back from the text without truncation.
TEST(SnapshotRoundTrip, TheTrackersContextReadsBackFieldForField) {
    SummonPoolContext full;
    full.deck = std::vector<std::string>{"CORE_CS2_029", "CS2_029", "CS2_029"};
    full.hand = std::vector<std::string>{"EX1_116", "名字\"引号\""};
    // An empty list, as opposed to an unset one, must read back as empty and not as absent.
    full.dead = std::vector<std::string>{};
    full.board = std::vector<std::string>{"TTN_721"};
    full.opponent_deck = std::vector<std::string>{"A_1"};
    full.played_created = std::vector<std::string>{"VAC_702t"};
    full.hand_costs = {{"CS2_029", {0, 4}}, {"EX1_116", {5}}};
    full.opponent_board_costs = {{"Z_9", {}}};
    full.hero_class = "DEATHKNIGHT";
    full.hand_size = 0;
    full.weapon_attack = 4294967295u;
    full.mana = 7;
    full.spell_damage = 1;

    // Both the fully set context and a default one make the trip, and SCOPED_TRACE prints the
    // serialized text when a check fails.
    for (const SummonPoolContext& written : {full, SummonPoolContext{}}) {
        const std::string text = tracker::serialize_summon_context(written);
        SCOPED_TRACE(text);
        auto read = read_summon_pool_context(Json::parse(text));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value(), written);
    }
    // The default case again, this time with the empty braces passed straight to the writer.
    auto empty = read_summon_pool_context(Json::parse(tracker::serialize_summon_context({})));
    EXPECT_EQ(empty.value(), SummonPoolContext{});
}

// Each side's context from the golden mid-game snapshot must pass the reader and keep hero_class.
// It is then sent unchanged as the context argument of get_card_pool, with the snapshot's
// game_type as the format.
TEST(SnapshotRoundTrip, AMidGameSnapshotsContextsPassBackThroughTheCommand) {
    const Json snapshot = Json::parse(
        testing::read_text(testing::source_dir() / "tests" / "tracker" / "golden" / "snapshot_midgame.json"));
    // The built-in card data, not a cache the machine's own HOME may hold.
    testing::TempDir home;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    // HOME now points at an empty temporary directory, and the store is reset, so the next load
    // cannot reuse state from an earlier test.
    card_data::reset_card_data_store_for_test();
    auto app = testing::make_program_test_app();
    for (const char* side : {"player_summon_context", "opponent_summon_context"}) {
        SCOPED_TRACE(side);
        const Json& context = snapshot.at(side);
        ASSERT_TRUE(context.is_object());
        auto read = read_summon_pool_context(context);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->hero_class, context["hero_class"]);
        testing::Answer answer =
            testing::call(app, "get_card_pool",
                          {{"cardId", "CS2_029"}, {"format", snapshot["game_type"]}, {"context", context}});
        EXPECT_TRUE(answer.ok) << answer.value;
    }
}

}  // namespace
}  // namespace tarnwick::card_pool
