// The embedded database is the committed converter output and reads back
// completely; a broken text ends the process with the fixed message.
#include "card_db/builtin.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tarnwick::card_db {
namespace {

// TARNWICK_SOURCE_DIR is a build macro pointing at the source tree, so the test reads the same
// file that was embedded.
const std::filesystem::path kDataFile =
    std::filesystem::path(TARNWICK_SOURCE_DIR) / "data" / "card_metadata.json";

TEST(BuiltinMetadata, EmbedsTheCommittedFileAndReadsEveryRecord) {
    std::string committed = testing::read_text(kDataFile);
    // A byte-for-byte comparison, so any change to the committed file without a rebuild fails
    // here.
    ASSERT_EQ(builtin_metadata_text(), committed);
    // Counted by an independent parser, so a record the streaming reader
    // dropped or merged would show.
    auto tree = nlohmann::ordered_json::parse(committed);
    CardMetaMap map = parse_builtin_metadata();
    EXPECT_EQ(map.size(), tree.size());
    EXPECT_GT(map.size(), 7000u);
    // For every id, the name, dbf and pool count must agree with the independent parse; a missing
    // summon_pools key counts as an empty list.
    for (const auto& [id, record] : tree.items()) {
        ASSERT_EQ(map.count(id), 1u) << id;
        const RawCardMeta& meta = map.at(id);
        ASSERT_EQ(meta.english_name, record.at("e").get<std::string>()) << id;
        ASSERT_EQ(meta.dbf, record.at("dbf").get<uint32_t>()) << id;
        ASSERT_EQ(meta.summon_pools.size(),
                  record.value("summon_pools", nlohmann::ordered_json::array()).size())
            << id;
    }
}

TEST(BuiltinMetadata, ReadsARealCardCompletely) {
    CardMetaMap map = parse_builtin_metadata();
    ASSERT_EQ(map.count("AT_001"), 1u);
    // One real record checked field by field, including a collectible flag that is present and
    // true and an empty race list.
    const RawCardMeta& lance = map.at("AT_001");
    EXPECT_EQ(lance.name, "炎枪术");
    EXPECT_EQ(lance.english_name, "Flame Lance");
    EXPECT_EQ(lance.cost, 5u);
    EXPECT_EQ(lance.rarity, "Common");
    EXPECT_EQ(lance.card_class, "Mage");
    EXPECT_FALSE(lance.standard);
    EXPECT_EQ(lance.set, "TGT");
    EXPECT_EQ(lance.dbf, 2539u);
    EXPECT_EQ(lance.text_en, "Deal $25 damage\nto a minion.");
    EXPECT_EQ(lance.kind, "SPELL");
    EXPECT_EQ(lance.collectible, std::optional<bool>(true));
    EXPECT_TRUE(lance.races.empty());
    EXPECT_FALSE(lance.free);
}

TEST(BuiltinMetadata, TextReaderReportsErrorsWithPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{\"A_1\":{}}", "missing field `n` at line 1 column 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto map = parse_metadata_text(c.text);
        ASSERT_FALSE(map.ok());
        EXPECT_EQ(map.error(), c.error);
    }
    // Whitespace around an empty object is accepted and gives an empty map.
    auto empty = parse_metadata_text(" {}\n");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST(BuiltinMetadataDeathTest, BrokenBundledTextIsFatal) {
    // The process must exit with code 101, and its output must contain this text; column 16 is the
    // inner closing brace of a record that lacks `e`.
    EXPECT_EXIT(parse_bundled_metadata_or_exit("{\"A_1\":{\"n\":\"x\"}}"), ::testing::ExitedWithCode(101),
                "valid bundled card metadata: missing field `e` at line 1 column 16");
}

}  // namespace
}  // namespace tarnwick::card_db
