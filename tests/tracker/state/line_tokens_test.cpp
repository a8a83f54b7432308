/*
 * Checks the helpers that cut log lines into tokens: trimming Unicode white space, taking the
 * first or second token, strict signed 32-bit parsing, and cutting a value at a space or bracket.
 */
#include "tracker/state/line_tokens.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::tracker::line_tokens {
namespace {

TEST(LogText, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("  \t a b \r\n"), "a b");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
    EXPECT_EQ(trim("\xE2\x80\x83x\xE2\x80\xA8"), "x");  // em space, line separator
    EXPECT_EQ(trim("\xE4\xB8\xAD"), "\xE4\xB8\xAD");    // a Chinese character stays
    // A lone lead byte or a cut-off sequence is not taken for white space, so trim keeps it; in
    // the next case only the leading ASCII space goes.
    EXPECT_EQ(trim("\xC2"), "\xC2");                    // a cut character is no space
    EXPECT_EQ(trim(" \xE2\x80"), "\xE2\x80");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(first_token("\xE3\x80\x80 one\xC2\xA0two"), "one");
    EXPECT_EQ(second_token("D 12:34:56.7 GameState"), "12:34:56.7");
    EXPECT_EQ(second_token("D"), "");
}

TEST(LogText, Int32AcceptsOnlyWholeSignedNumbersInRange) {
    EXPECT_EQ(parse_int32("42"), 42);
    EXPECT_EQ(parse_int32("+42"), 42);
    EXPECT_EQ(parse_int32("-0"), 0);
    EXPECT_EQ(parse_int32("-2147483648"), INT32_MIN);
    EXPECT_EQ(parse_int32("2147483648"), std::nullopt);
    // Leading zeros do not count against the range, so any number of them still gives 1.
    EXPECT_EQ(parse_int32("00000000000000000000001"), 1);
    EXPECT_EQ(parse_int32(" 1"), std::nullopt);
    EXPECT_EQ(parse_int32("1 "), std::nullopt);
    EXPECT_EQ(parse_int32("--1"), std::nullopt);
    EXPECT_EQ(parse_int32(""), std::nullopt);
}

TEST(LogText, ValueToSpaceOrBracket) {
    EXPECT_EQ(value_to_space_or_bracket("12 zone=HAND]"), "12");
    EXPECT_EQ(value_to_space_or_bracket("12]"), "12");
    EXPECT_EQ(value_to_space_or_bracket("12"), "12");
    // Here a bracket with text after it stays in the value and the space ends it, while digit_run
    // below stops at the first non-digit.
    EXPECT_EQ(value_to_space_or_bracket("12]x y"), "12]x");
    EXPECT_EQ(digit_run("12]"), "12");
    EXPECT_EQ(digit_run("x"), "");
}

}  // namespace
}  // namespace tarnwick::tracker::line_tokens
