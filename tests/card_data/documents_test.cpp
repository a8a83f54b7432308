/*
 * Tests the card-data document readers and checkers. It covers parse_card_data, which takes a body
 * and its expected SHA-256 hex digest, and check_data_index and read_data_index for the index
 * file. It also covers is_valid_image_path, validate_expansions and the write_cached_data and
 * read_cached_data pair. Documents are built as ordered JSON, edited in one place and dumped, so
 * each case differs from a known-good body only where it means to. The digest is normally computed
 * from the exact string passed in, so a case fails only on the rule it targets. Error texts are
 * compared whole, except reader errors that carry a position, which are matched as substrings.
 */
#include "card_data/documents.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"

namespace tarnwick::card_data {
namespace {

using Json = nlohmann::ordered_json;

// Builds one card record with the short keys the metadata reader takes. "e" comes back as
// english_name, as the Fireball lookup further down shows, and "n" gets the given name with "_zh"
// appended.
Json record(const std::string& name) {
    return Json{{"n", name + "_zh"}, {"e", name}, {"c", 1},       {"r", "Common"},
                {"k", "Mage"},       {"s", true}, {"set", "CORE"}};
}

// Smallest body that parses: schema 1, a non-empty build and one card under a valid id. Images,
// expansions and nerfs are left out and come back empty.
Json minimal_data() {
    return Json{{"schema_version", 1}, {"build", "b1"}, {"metadata", {{"CS2_029", record("Fireball")}}}};
}

// Sixty-four lower-case hex digits, a length the image and index checks accept, where sixty-three
// is rejected.
std::string ready_digest() { return std::string(64, 'a'); }

struct Case {
    const char* name;
    std::string body;
    std::string digest;  // empty: the body's own digest
    // Either the whole expected message, or a fragment that is searched for when it mentions "at
    // line".
    std::string error;
};

TEST(ParseCardData, FailsWithTheTextOfTheFirstBrokenRule) {
    // Applies an edit to a fresh minimal document and returns its compact dump, so no two cases
    // share a document.
    auto with = [](auto edit) {
        Json doc = minimal_data();
        edit(doc);
        return doc.dump();
    };
    const std::string good = minimal_data().dump();
    // The correct digest in upper case. Its expected mismatch shows that the body digest is
    // compared case-sensitively.
    std::string upper = sha256_hex(good);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    // Only the three digest cases pass a digest of their own. The rest pass an empty one and get
    // the body's own digest, so they get past the checksum and reach the schema rules.
    const Case cases[] = {
        {"upper-case digest", good, upper, "Card data checksum mismatch"},
        {"63-digit digest", good, sha256_hex(good).substr(1), "Card data checksum mismatch"},
        {"digest of other bytes", good, sha256_hex(good + " "), "Card data checksum mismatch"},
        {"empty metadata", with([](Json& d) { d["metadata"] = Json::object(); }), "",
         "Invalid card data schema"},
        {"schema 2", with([](Json& d) { d["schema_version"] = 2; }), "", "Invalid card data schema"},
        {"empty build", with([](Json& d) { d["build"] = ""; }), "", "Invalid card data schema"},
        {"card id with a dash", with([](Json& d) { d["metadata"]["CS2-029"] = record("X"); }), "",
         "Invalid card metadata: CS2-029"},
        {"card id with a space", with([](Json& d) { d["metadata"]["CS2 029"] = record("X"); }), "",
         "Invalid card metadata: CS2 029"},
        {"empty card id", with([](Json& d) { d["metadata"][""] = record("X"); }), "",
         "Invalid card metadata: "},
        {"empty English name", with([](Json& d) { d["metadata"]["CS2_029"]["e"] = ""; }), "",
         "Invalid card metadata: CS2_029"},
        {"ready image with a 63-digit digest", with([](Json& d) {
             // A ready image is rejected for a 63-digit digest, a missing path or a path
             // containing "..". The status is compared exactly, so "Ready" and an empty status
             // fail, while "pending" passes in the next test.
             d["images"]["zhCN_256x_CS2_029"] = {
                 {"status", "ready"}, {"path", "images/a.png"}, {"sha256", std::string(63, 'a')}};
         }),
         "", "Invalid card image: zhCN_256x_CS2_029"},
        {"ready image without a path", with([](Json& d) {
             d["images"]["k1"] = {{"status", "ready"}, {"sha256", ready_digest()}};
         }),
         "", "Invalid card image: k1"},
        {"ready image climbing out", with([](Json& d) {
             d["images"]["k1"] = {
                 {"status", "ready"}, {"path", "images/../x.png"}, {"sha256", ready_digest()}};
         }),
         "", "Invalid card image: k1"},
        {"status spelled Ready", with([](Json& d) {
             d["images"]["k2"] = {{"status", "Ready"}, {"path", "images/a.png"}, {"sha256", ready_digest()}};
         }),
         "", "Invalid card image: k2"},
        {"empty status", with([](Json& d) {
             d["images"]["k3"] = {{"status", ""}};
         }),
         "", "Invalid card image: k3"},
        {"duplicate set", with([](Json& d) {
             // Two rows with the same set "A" break the catalog. Sets are compared exactly:
             // Expansions.Rules accepts "A" and "a" side by side.
             d["expansions"] = Json::array({{{"set", "A"}, {"name", "a"}, {"name_en", "a"}, {"release", 1}},
                                            {{"set", "A"}, {"name", "b"}, {"name_en", "b"}, {"release", 2}}});
         }),
         "", "Invalid expansion catalog"},
        {"release equal to rotated", with([](Json& d) {
             // Release must come strictly before rotated. With release 5 and rotated 5 the catalog
             // fails, as it does with release 6 and rotated 5, while release 0 with rotated 1
             // passes.
             d["expansions"] = Json::array(
                 {{{"set", "A"}, {"name", "a"}, {"name_en", "a"}, {"release", 5}, {"rotated", 5}}});
         }),
         "", "Invalid expansion catalog"},
        {"empty nerf version", with([](Json& d) {
             d["nerfs"] = {{"version", ""}, {"last_updated", "2026-10-08T00:00:00Z"}};
         }),
         "", "Invalid nerf manifest"},
        {"syntax error", "{\n  \"schema_version\": 1,\n  \"build\" \"b1\"\n}", "", "at line 3 column"},
        {"negative release", with([](Json& d) {
             // Fails in the reader rather than in the catalog check, because release is read as an
             // unsigned 64-bit integer, so the message carries a position.
             d["expansions"] =
                 Json::array({{{"set", "A"}, {"name", "a"}, {"name_en", "a"}, {"release", -1}}});
         }),
         "", "invalid value: integer `-1`, expected u64 at line 1 column"},
        {"build given twice", R"({"schema_version":1,"build":"a","build":"b","metadata":{}})", "",
         "duplicate field `build` at line 1 column"},
        {"missing metadata", R"({"schema_version":1,"build":"a"})", "",
         "missing field `metadata` at line 1 column"},
        {"trailing text", good + " x", "", "trailing characters at line 1 column"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty digest means the body's own digest, computed from the very string that is
        // parsed.
        auto result = parse_card_data(c.body, c.digest.empty() ? sha256_hex(c.body) : c.digest);
        ASSERT_FALSE(result.ok());
        // Messages with a position start with "at line" or contain " at line ". They are matched
        // as substrings because the column depends on the dump; every other message must match
        // exactly.
        if (c.error.starts_with("at line") || c.error.find(" at line ") != std::string::npos)
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        else
            EXPECT_EQ(result.error(), c.error);
    }
}

// The first round shows that unknown members at any depth are ignored and a null nerfs reads as
// absent. The second round adds every optional part and checks that each is kept.
TEST(ParseCardData, AcceptsAMinimalFileAndKeepsEveryPart) {
    Json doc = minimal_data();
    doc["unknown"] = {{"deep", {1, 2, {{"x", nullptr}}}}};
    doc["nerfs"] = nullptr;
    std::string body = doc.dump();
    auto data = parse_card_data(body, sha256_hex(body));
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data->build, "b1");
    ASSERT_EQ(data->metadata.size(), 1u);
    EXPECT_EQ(data->metadata.at("CS2_029").english_name, "Fireball");
    EXPECT_TRUE(data->images.empty());
    EXPECT_TRUE(data->expansions.empty());
    EXPECT_FALSE(data->nerfs.has_value());

    // A "pending" image needs neither path nor digest, and "images/" on its own is an accepted
    // path, in line with is_valid_image_path.
    doc["images"] = {{"k", {{"status", "pending"}}},
                     {"r", {{"status", "ready"}, {"path", "images/"}, {"sha256", ready_digest()}}}};
    doc["expansions"] =
        Json::array({{{"set", "A"}, {"name", "a"}, {"name_en", "a"}, {"release", 9}, {"rotated", nullptr}}});
    doc["nerfs"] = {{"version", "1"}, {"last_updated", "t"}};
    body = doc.dump();
    // The body changed, so its digest is taken again; the old one would now mismatch.
    data = parse_card_data(body, sha256_hex(body));
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data->images.at("r").path, "images/");
    EXPECT_EQ(data->expansions.at(0).rotated, std::nullopt);
    ASSERT_TRUE(data->nerfs.has_value());
    EXPECT_EQ(data->nerfs->version, "1");
}

// A repeated card id inside metadata is not an error, unlike a repeated top-level field: the later
// record replaces the earlier one.
TEST(ParseCardData, LaterMemberOfARepeatedCardIdWins) {
    // Built as raw text because a JSON object value cannot hold the same key twice.
    std::string body = R"({"schema_version":1,"build":"b","metadata":{"A_1":)" + record("first").dump() +
                       R"(,"A_1":)" + record("second").dump() + "}}";
    auto data = parse_card_data(body, sha256_hex(body));
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(data->metadata.at("A_1").english_name, "second");
}

// The path must start with lower-case "versions/". It may not contain a double dot, plain or
// percent-encoded in either case, nor a query, a fragment or a backslash.
TEST(DataIndex, PathAndDigestRules) {
    struct IndexCase {
        std::string path;
        bool ok;
    };
    const IndexCase cases[] = {
        {"versions/", true},
        {"versions/abc.json", true},
        {"versions", false},
        {"Versions/abc.json", false},
        {"versions/../secret", false},
        {"versions/a..b", false},
        {"versions/%2e%2e/secret", false},
        {"versions/%2E./secret", false},
        {"versions/.%2e/secret", false},
        {"versions/a.json?x=1", false},
        {"versions/a.json#top", false},
        {"versions\\a.json", false},
        {"versions/a\\b.json", false},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.path);
        // sha256_hex("x") gives a well-formed lower-case digest, so only the path decides each
        // case.
        DataIndex index{1, sha256_hex("x"), c.path};
        EXPECT_EQ(check_data_index(index).ok(), c.ok);
    }
    std::string upper(64, 'A');
    // Upper-case hex passes here, unlike the body digest that parse_card_data compares.
    EXPECT_TRUE(check_data_index(DataIndex{1, upper, "versions/a"}).ok());
    EXPECT_EQ(check_data_index(DataIndex{2, upper, "versions/a"}).error(), "Invalid card data index");
    // Right length but not hex.
    EXPECT_FALSE(check_data_index(DataIndex{1, std::string(64, 'g'), "versions/a"}).ok());
}

// read_data_index only reads the text. A two-digit digest and extra members pass. Missing fields,
// a negative schema, the array form and empty text fail.
TEST(DataIndex, ReadsStrictly) {
    auto index =
        read_data_index(R"({"schema_version":1,"sha256":"ab","path":"versions/x","extra":{"a":[1]}})");
    ASSERT_TRUE(index.ok()) << index.error();
    EXPECT_EQ(index->path, "versions/x");
    auto missing = read_data_index(R"({"schema_version":1,"sha256":"ab"})");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing field `path`"), std::string::npos) << missing.error();
    EXPECT_FALSE(read_data_index(R"({"schema_version":-1,"sha256":"ab","path":"versions/x"})").ok());
    EXPECT_FALSE(read_data_index(R"([1,"ab","versions/x"])").ok());
    EXPECT_FALSE(read_data_index("").ok());
}

// The same prefix, dot, query, fragment and backslash rules as the index path, applied under
// "images/".
TEST(ImagePath, Rules) {
    EXPECT_TRUE(is_valid_image_path("images/"));
    EXPECT_TRUE(is_valid_image_path("images/zhCN/256x/CS2_029.png"));
    EXPECT_FALSE(is_valid_image_path("images"));
    EXPECT_FALSE(is_valid_image_path("Images/a.png"));
    EXPECT_FALSE(is_valid_image_path("images/../a.png"));
    EXPECT_FALSE(is_valid_image_path("images/%2e%2e/a.png"));
    EXPECT_FALSE(is_valid_image_path("images/a.png?v=1"));
    EXPECT_FALSE(is_valid_image_path("images/a.png#x"));
    EXPECT_FALSE(is_valid_image_path("images/a\\b.png"));
}

// An empty set or an empty name_en fails. An empty list passes.
TEST(Expansions, Rules) {
    EXPECT_TRUE(validate_expansions({}).ok());
    EXPECT_TRUE(validate_expansions({{"A", "a", "a", 100, std::nullopt}, {"a", "b", "b", 0, 1}}).ok());
    EXPECT_FALSE(validate_expansions({{"", "a", "a", 0, std::nullopt}}).ok());
    EXPECT_FALSE(validate_expansions({{"A", "a", "", 0, std::nullopt}}).ok());
    EXPECT_EQ(validate_expansions({{"A", "a", "a", 6, 5}}).error(), "Invalid expansion catalog");
}

// The writer emits revision, base_url and body in that order with no spaces, with the body as an
// escaped JSON string. The reader allows surrounding whitespace but rejects a byte-order mark and
// trailing text.
TEST(CachedData, WritesCompactInOrderAndReadsBack) {
    // The body holds a DEL byte, a slash and a newline. In the expected text only the quotes and
    // the newline are escaped; DEL and the slash stay as they are.
    CachedData cached{"rev", "http://127.0.0.1/x/", "{\"a\":\"\x7f/\n\"}"};
    std::string text = write_cached_data(cached);
    EXPECT_EQ(text,
              "{\"revision\":\"rev\",\"base_url\":\"http://127.0.0.1/x/\",\"body\":\"{\\\"a\\\":\\\"\x7f/"
              "\\n\\\"}\"}");
    auto back = read_cached_data(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->body, cached.body);
    EXPECT_FALSE(read_cached_data("\xEF\xBB\xBF" + text).ok());
    EXPECT_FALSE(read_cached_data(text + "x").ok());
    EXPECT_TRUE(read_cached_data(" \n" + text + "\n ").ok());
}

}  // namespace
}  // namespace tarnwick::card_data
