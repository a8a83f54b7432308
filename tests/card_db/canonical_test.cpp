// The canonical form is digested into image-cache file names, so its bytes
// are pinned here exactly.
#include "card_db/canonical.hpp"

#include <gtest/gtest.h>

#include <map>

#include "card_data/store.hpp"
#include "card_db/card_meta_json.hpp"

namespace tarnwick::card_db {
namespace {

// Only the seven required keys, reused below as the pinned fingerprint record.
const std::string kRequiredOnly =
    R"({"n":"名","e":"Name","c":3,"r":"Rare","k":"Mage","s":true,"set":"CORE"})";

TEST(CanonicalJson, RequiredKeysOnlyStillWritesAll22) {
    auto meta = card_meta_from_json(kRequiredOnly);
    ASSERT_TRUE(meta.ok()) << meta.error();
    // Every absent field is still written, with its default: false, 0, "", empty lists, and null
    // for collectible. The keys follow a fixed order that does not depend on the input.
    EXPECT_EQ(canonical_json(meta.value()),
              R"({"n":"名","e":"Name","c":3,"r":"Rare","k":"Mage","s":true,"set":"CORE",)"
              R"("free":false,"hn":false,"hg":false,"hc":false,"dbf":0,"text":"","text_en":"",)"
              R"("kind":"","collectible":null,"races":[],"mechanics":[],"rune_count":0,)"
              R"("summon_pools":[],"related_cards":[],"classes":[]})");
}

TEST(CanonicalJson, WritesPoolRulesWithAll16Fields) {
    SummonPoolFilter empty;
    // Unset optional rule fields are written as null rather than left out.
    EXPECT_EQ(canonical_json(empty),
              R"({"min_cost":null,"max_cost":null,"race":null,"rarity":null,"mechanic":null,)"
              R"("costs":[],"mechanics_any":[],"races_any":[],"source":"","kind":"",)"
              R"("opponent":false,"from_past":false,"discover":false,"any_class":false,)"
              R"("variable_cost":null,"cost_extreme":null})");
    SummonPoolFilter full;
    full.min_cost = 0;
    full.max_cost = 12;
    full.race = "BEAST";
    full.costs = {3, 2, 1};
    full.mechanics_any = {"TAUNT", "RUSH"};
    full.source = "deck";
    full.discover = true;
    full.cost_extreme = "highest";
    // List order is kept as given (3,2,1 stays unsorted), and nothing is written with spaces.
    EXPECT_EQ(canonical_json(full),
              R"({"min_cost":0,"max_cost":12,"race":"BEAST","rarity":null,"mechanic":null,)"
              R"("costs":[3,2,1],"mechanics_any":["TAUNT","RUSH"],"races_any":[],"source":"deck",)"
              R"("kind":"","opponent":false,"from_past":false,"discover":true,"any_class":false,)"
              R"("variable_cost":null,"cost_extreme":"highest"})");
    RawCardMeta meta;
    meta.collectible = false;
    meta.summon_pools = {empty, empty};
    std::string text = canonical_json(meta);
    // A collectible flag set to false is written as false, which keeps it apart from an absent
    // flag written as null.
    EXPECT_NE(text.find(R"("collectible":false)"), std::string::npos);
    // Nested rules appear as their own canonical texts, joined by a comma only.
    EXPECT_NE(text.find(R"("summon_pools":[)" + canonical_json(empty) + "," + canonical_json(empty) + "]"),
              std::string::npos);
}

TEST(CanonicalJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"a/b", R"("a/b")"},
        {"\x7f", "\"\x7f\""},
        {"line\nbreak", R"("line\nbreak")"},
        {"\"q\" \\", R"("\"q\" \\")"},
        {"\b\t\f\r", R"("\b\t\f\r")"},
        {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"造成$6点伤害 é", "\"造成$6点伤害 é\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.written);
    }
}

// The card data in force, for the fingerprint tests.
std::map<std::string, std::string, std::less<>>& fake_store() {
    // The transparent comparator std::less<> lets find take a string_view without building a
    // string.
    static std::map<std::string, std::string, std::less<>> store;
    return store;
}

// Both an unknown id and a record that fails to read give nullopt.
std::optional<RawCardMeta> lookup_in_fake_store(std::string_view id) {
    auto it = fake_store().find(id);
    if (it == fake_store().end()) return std::nullopt;
    auto meta = card_meta_from_json(it->second);
    if (!meta.ok()) return std::nullopt;
    return meta.value();
}

TEST(CardFingerprint, DigestsTheCanonicalRecord) {
    fake_store() = {
        {"CS2_029",
         R"({"n":"火球术","e":"Fireball","c":4,"r":"Common","k":"Mage","s":true,"set":"CORE","text":"ab"})"},
        {"REORDERED",
         R"({"text":"ab","set":"CORE","s":true,"k":"Mage","r":"Common","c":4,"e":"Fireball","n":"火球术"})"},
        {"LONGER",
         R"({"n":"火球术","e":"Fireball","c":4,"r":"Common","k":"Mage","s":true,"set":"CORE","text":"abc"})"},
        {"REQUIRED", kRequiredOnly},
    };
    std::string fireball = card_fingerprint(std::nullopt, "CS2_029", lookup_in_fake_store);
    EXPECT_EQ(fireball.size(), 64u);
    // 64 lowercase hex digits, the form of a SHA-256 digest.
    EXPECT_EQ(fireball.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The same fields in another key order give the same digest, because the canonical text fixes
    // the order; one more character of text changes it.
    EXPECT_EQ(card_fingerprint(std::nullopt, "REORDERED", lookup_in_fake_store), fireball);
    EXPECT_NE(card_fingerprint(std::nullopt, "LONGER", lookup_in_fake_store), fireball);
    // Pinned: the SHA-256 of the 22-key text of the required-only record.
    EXPECT_EQ(card_fingerprint(std::nullopt, "REQUIRED", lookup_in_fake_store),
              "f6df1a4dd26ba7ffe927761d4a5b0f1b8bc3981eb257d03857347cc36a5c5671");
}

TEST(CardFingerprint, MissingCardAndAssetFingerprint) {
    fake_store() = {{"CS2_029", kRequiredOnly}};
    EXPECT_EQ(card_fingerprint(std::nullopt, "NOPE_001", lookup_in_fake_store), "unknown");
    // A given asset fingerprint is returned as it is, whether or not the card exists; without one,
    // a missing card gives "unknown".
    EXPECT_EQ(card_fingerprint(std::string_view("abc123"), "NOPE_001", lookup_in_fake_store), "abc123");
    EXPECT_EQ(card_fingerprint(std::string_view("abc123"), "CS2_029", lookup_in_fake_store), "abc123");
    // Ids are matched case-sensitively, so a lowercase id is not found.
    EXPECT_EQ(card_fingerprint(std::nullopt, "cs2_029", lookup_in_fake_store), "unknown");
}

TEST(CardFingerprint, LooksUpTheCardDataInForce) {
    auto meta = card_meta_from_json(kRequiredOnly);
    ASSERT_TRUE(meta.ok()) << meta.error();
    card_data::CardDataState state;
    state.metadata =
        std::make_shared<const card_data::CardMetadata>(card_data::CardMetadata{{"CS2_029", meta.value()}});
    card_data::install_card_data_for_test(std::make_shared<const card_data::CardDataState>(std::move(state)));
    // The store-backed overload digests the same canonical text, so it gives the same pinned value
    // as the fake store.
    EXPECT_EQ(card_data::card_fingerprint(std::nullopt, "CS2_029"),
              "f6df1a4dd26ba7ffe927761d4a5b0f1b8bc3981eb257d03857347cc36a5c5671");
    EXPECT_EQ(card_data::card_fingerprint(std::nullopt, "CS2_030"), "unknown");
    // The store is global, so it is reset before later tests read it.
    card_data::reset_card_data_store_for_test();
}

}  // namespace
}  // namespace tarnwick::card_db
