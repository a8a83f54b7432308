/*
 * Tests reading and checking the nerf manifest. parse_nerf_manifest maps the JSON onto
 * NerfManifest, object or array form, and fails on missing or duplicate fields, trailing text and
 * negative timestamps. validate_nerf_manifest then applies the content rules to the parsed value
 * and returns the message of the first rule broken. The helpers build one valid manifest with a
 * two-card refund window and one announcement, and each case edits a fresh copy of it.
 */
#include "card_data/nerf_manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarnwick::card_data {
namespace {

using Json = nlohmann::ordered_json;

// A refund card needs id, name and rarity; name_en may be left out and then reads as absent.
Json card(const std::string& id) { return Json{{"id", id}, {"name", "名" + id}, {"rarity", "Epic"}}; }

// The validation cases show that this window needs a non-zero refund_end_timestamp, a non-empty
// card list and unique named cards, while the refund_end text is not checked.
Json refund() {
    return Json{{"patch", "35.0.2"},
                {"announced_at", "2026-10-01"},
                {"refund_end", "2026-10-15"},
                {"refund_end_timestamp", 1791000000},
                {"notice", "n"},
                {"cards", Json::array({card("A_1"), card("B_2")})}};
}

// The validation cases show that status is compared with its exact case and that a plain http
// source_url fails.
Json announcement() {
    return Json{{"patch", "35.2"},
                {"announced_at", "x"},
                {"source_url", "https://example.org/n"},
                {"status", "announced"},
                {"cards", Json::array({card("C_3")})}};
}

Json manifest() {
    return Json{{"version", "3"},
                {"last_updated", "2026-10-08T00:00:00Z"},
                {"active_refunds", Json::array({refund()})},
                {"announcements", Json::array({announcement()})}};
}

// Each case edits a fresh valid manifest, and every edit still parses, so only validation is under
// test.
TEST(NerfManifest, ValidationStopsAtTheFirstBrokenRule) {
    struct Case {
        const char* name;
        void (*edit)(Json&);
        const char* error;  // nullptr: valid
    };
    const Case cases[] = {
        {"valid", [](Json&) {}, nullptr},
        {"empty version", [](Json& m) { m["version"] = ""; }, "Invalid nerf manifest"},
        {"empty last_updated", [](Json& m) { m["last_updated"] = ""; }, "Invalid nerf manifest"},
        {"zero deadline", [](Json& m) { m["active_refunds"][0]["refund_end_timestamp"] = 0; },
         "Refund patch needs a confirmed deadline and cards"},
        {"no cards", [](Json& m) { m["active_refunds"][0]["cards"] = Json::array(); },
         "Refund patch needs a confirmed deadline and cards"},
        {"empty refund_end text passes", [](Json& m) { m["active_refunds"][0]["refund_end"] = ""; }, nullptr},
        {"card twice", [](Json& m) { m["active_refunds"][0]["cards"][1]["id"] = "A_1"; },
         "Invalid refund card list"},
        {"card without name", [](Json& m) { m["active_refunds"][0]["cards"][1]["name"] = ""; },
         "Invalid refund card list"},
        {"same card in two windows", [](Json& m) { m["active_refunds"].push_back(refund()); }, nullptr},
        {"status with a capital", [](Json& m) { m["announcements"][0]["status"] = "Announced"; },
         "Invalid nerf announcement"},
        {"plain http source", [](Json& m) { m["announcements"][0]["source_url"] = "http://example.org"; },
         "Invalid nerf announcement"},
        {"window reported before announcement",
         [](Json& m) {
             // Both the announcement and the window are broken here, and the window's message is
             // the one returned, so refund windows are checked before announcements.
             m["announcements"][0]["status"] = "?";
             m["active_refunds"][0]["cards"] = Json::array();
         },
         "Refund patch needs a confirmed deadline and cards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = manifest();
        c.edit(doc);
        auto parsed = parse_nerf_manifest(doc.dump());
        // Parsing must succeed first; the parse step does not reject any of these edits.
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        auto checked = validate_nerf_manifest(*parsed);
        if (c.error == nullptr)
            EXPECT_TRUE(checked.ok()) << checked.error();
        else
            EXPECT_EQ(checked.error(), c.error);
    }
}

TEST(NerfManifest, ReaderRules) {
    // Only version and last_updated are required; the lists default to empty and unknown members
    // are ignored.
    auto minimal = parse_nerf_manifest(R"({"version":"1.0","last_updated":"t","extra":[1]})");
    ASSERT_TRUE(minimal.ok()) << minimal.error();
    EXPECT_TRUE(minimal->active_refunds.empty());
    EXPECT_TRUE(minimal->announcements.empty());

    Json doc = manifest();
    // Rarity is required by the reader itself, so its absence fails before validation with a field
    // message.
    doc["active_refunds"][0]["cards"][0].erase("rarity");
    auto no_rarity = parse_nerf_manifest(doc.dump());
    ASSERT_FALSE(no_rarity.ok());
    EXPECT_NE(no_rarity.error().find("missing field `rarity`"), std::string::npos) << no_rarity.error();

    doc = manifest();
    // A negative refund_end_timestamp fails at parse time, as it does in the sync tests.
    doc["active_refunds"][0]["refund_end_timestamp"] = -5;
    EXPECT_FALSE(parse_nerf_manifest(doc.dump()).ok());

    auto with_nulls = parse_nerf_manifest(manifest().dump());
    ASSERT_TRUE(with_nulls.ok());
    // name_en is absent from the helper cards, so it reads as std::nullopt.
    EXPECT_EQ(with_nulls->active_refunds[0].cards[0].name_en, std::nullopt);

    // The array form, in declaration order.
    auto arrays = parse_nerf_manifest(R"(["1","t",[["p","a","e",7,"n",null,[["X_1","x",null,"Rare"]]]]])");
    ASSERT_TRUE(arrays.ok()) << arrays.error();
    EXPECT_EQ(arrays->active_refunds.at(0).cards.at(0).rarity, "Rare");
    // The array form needs all four top-level elements; one is not enough.
    auto short_array = parse_nerf_manifest(R"(["1"])");
    ASSERT_FALSE(short_array.ok());
    EXPECT_NE(short_array.error().find("struct NerfManifest with 4 elements"), std::string::npos);

    // A repeated member is an error here, and so is text after the closing brace.
    auto twice = parse_nerf_manifest(R"({"version":"1","version":"2","last_updated":"t"})");
    ASSERT_FALSE(twice.ok());
    EXPECT_NE(twice.error().find("duplicate field `version`"), std::string::npos);
    EXPECT_FALSE(parse_nerf_manifest(R"({"version":"1","last_updated":"t"} x)").ok());
}

}  // namespace
}  // namespace tarnwick::card_data
