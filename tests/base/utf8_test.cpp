/*
 * Checks that utf8_lossy keeps well-formed UTF-8 and turns each ill-formed stretch into U+FFFD
 * replacements, with cases showing how many replacements each kind of bad input yields.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

// Builds the expected output: count copies of the three-byte encoding of U+FFFD.
std::string replacements(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += kFffd;
    return out;
}

// A truncated but otherwise valid prefix becomes one replacement, while bytes that can begin no
// sequence each become one, and a complete sequence after a cut is kept.
TEST(Utf8Lossy, EachMaximalSubpartBecomesOneReplacement) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"well-formed, one to four bytes", "a\xC3\xA9\xE7\x82\x89\xF0\x9F\x83\x8F",
         "a\xC3\xA9\xE7\x82\x89\xF0\x9F\x83\x8F"},
        {"empty", "", ""},
        {"overlong two-byte form", "\xC0\x80", replacements(2)},
        {"surrogate", "\xED\xA0\x80", replacements(3)},
        {"past U+10FFFF", "\xF4\x90\x80\x80", replacements(4)},
        {"cut at the end", "ok\xE7\x82", "ok" + replacements(1)},
        {"a lone lead at the end", "\xC3", replacements(1)},
        {"cut by an ASCII byte", "\xF0\x9F\x83x", replacements(1) + "x"},
        {"cut by another lead", "\xE7\x82\xE7\x82\x89", replacements(1) + "\xE7\x82\x89"},
        {"stray continuation bytes", "\x80\xBF", replacements(2)},
        {"bytes that start nothing", "\xF5\xFF", replacements(2)},
        {"highest scalar values kept", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = utf8_lossy(c.bytes);
        EXPECT_EQ(text, c.text);
        // Whatever the input, the output must itself pass is_valid_utf8.
        EXPECT_TRUE(is_valid_utf8(text.data(), text.size()));
    }
}

}  // namespace
}  // namespace tarnwick
