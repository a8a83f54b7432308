/*
 * Checks encode_base64 and decode_base64 against tables. The first table covers round trips of
 * inputs whose lengths need zero, one or two "=" signs. The second checks that malformed texts
 * fail with the exact error text, including the zero-based offset of the first bad character.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00", 3), "//4A"},
        {std::string("\x00\xFF\xFE\x3E\x3F", 5), "AP/+Pj8="},
    };
    for (const Case& c : cases) {
        // Names the failing case by its text, since every case shares the same assertions.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode_base64(c.bytes), c.text);
        auto decoded = decode_base64(c.text);
        // Stops the test before *decoded is read from a failed result, and shows that result's
        // error.
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(*decoded, c.bytes);
    }
}

TEST(Base64, RefusesTextsThatAreNotTheOneEncoding) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The refusals cover wrong length, foreign characters, misplaced padding, and nonzero bits
    // left over after the last byte.
    const std::vector<Case> cases = {
        {"Zg=", "base64 text of a length that is not a multiple of 4"},
        {"Zg", "base64 text of a length that is not a multiple of 4"},
        {"Zm9v!A==", "invalid base64 character at offset 4"},
        {"Zm-v", "invalid base64 character at offset 2"},      // the URL-safe alphabet is not read
        {"Z===", "invalid base64 character at offset 1"},      // padding in the second place
        {"Zg==Zm8=", "invalid base64 character at offset 2"},  // padding before the last group
        {"Zg=v", "invalid base64 character at offset 3"},      // a symbol after the padding
        {"Zh==", "base64 text with bits set after its last byte"},
        {"Zm9=", "base64 text with bits set after its last byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        // Must fail before decoded.error() is read and compared word for word.
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), c.error);
    }
}

}  // namespace
}  // namespace tarnwick
