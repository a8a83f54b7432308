/*
 * Table-driven checks that parse_version_triple pulls up to three numeric pieces from loosely
 * formatted version text, and that is_newer_version compares two strings by those pieces.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace tarnwick::updater {
namespace {

TEST(ParseVersionTriple, ReadsTheFirstThreeNumbersAndNothingElse) {
    struct Case {
        const char* text;
        VersionTriple expected;
    };
    // Rows cover the edge rules: a malformed or out-of-range piece becomes 0 without shifting
    // later pieces ("1.2.3+5" keeps 1,2; one past 18446744073709551615 gives 0), and missing
    // pieces default to 0.
    const Case cases[] = {
        {"0.2.72", {0, 2, 72}},
        {"v0.3.0", {0, 3, 0}},
        {"1.2.3-beta.1", {1, 2, 3}},
        {"1.2.3+5", {1, 2, 0}},
        {" V2 ", {2, 0, 0}},
        {"vvV1.0.1", {1, 0, 1}},
        {"\u00A01.4.2\u3000", {1, 4, 2}},
        {"1.2", {1, 2, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"01.002.3", {1, 2, 3}},
        {"+1.+2.+3", {1, 2, 3}},
        {"++1.2.3", {0, 2, 3}},
        {"1..3", {1, 0, 3}},
        {"", {0, 0, 0}},
        {"abc", {0, 0, 0}},
        {"-1.2.3", {0, 0, 0}},
        {"18446744073709551615.0.1", {18446744073709551615ull, 0, 1}},
        {"18446744073709551616.1.1", {0, 1, 1}},
    };
    for (const Case& c : cases) {
        // Tags any failure with the input text, so the failing row can be found.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_version_triple(c.text), c.expected);
    }
}

TEST(IsNewerVersion, ComparesNumbersPieceByPiece) {
    EXPECT_TRUE(is_newer_version("v0.3.0", "0.2.72"));
    EXPECT_FALSE(is_newer_version("0.2.72", "0.2.72"));
    EXPECT_FALSE(is_newer_version("0.2.9", "0.2.72"));
    // The suffix is dropped, so equal triples never count as newer.
    EXPECT_FALSE(is_newer_version("1.2.3-beta.1", "1.2.3"));
    EXPECT_TRUE(is_newer_version("1.10.0", "1.9.99"));
    EXPECT_FALSE(is_newer_version("garbage", "0.0.0"));
}

}  // namespace
}  // namespace tarnwick::updater
