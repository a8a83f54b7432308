#include "json/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

using Json = nlohmann::ordered_json;

std::string arrays(int levels) {
    return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}

std::string objects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(static_cast<size_t>(levels), '}');
    return text;
}

TEST(ParseJsonText, TakesValuesUpToTheNestingLimit) {
    for (const std::string& text : {arrays(kJsonNestingLimit), objects(kJsonNestingLimit),
                                    std::string(" {\"id\":1,\"cmd\":\"x\",\"args\":[1,{\"b\":[]}]} ")}) {
        auto parsed = parse_json_text(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        // Copying and writing out a value within the limit is safe.
        Json copy = *parsed;
        EXPECT_EQ(copy.dump(), Json::parse(text).dump());
    }
}

// One level too deep is refused as well as a depth that would overflow the
// stack of any recursive copy; the texts are walked without recursion.
TEST(ParseJsonText, RefusesDeeperValuesAndBadText) {
    struct Case {
        std::string name;
        std::string text;
        std::string error_start;
    };
    const Case cases[] = {
        {"arrays one too deep", arrays(kJsonNestingLimit + 1), kJsonTooDeep},
        {"objects one too deep", objects(kJsonNestingLimit + 1), kJsonTooDeep},
        {"deep inside a member", "{\"id\":1,\"args\":" + arrays(200000) + "}", kJsonTooDeep},
        {"deep and cut off", std::string(300000, '['), kJsonTooDeep},
        {"a number out of range", "{\"id\":1,\"args\":[1e400]}", kJsonNumberOutOfRange},
        {"a negative number out of range", "-1e400", kJsonNumberOutOfRange},
        {"an integer out of range", std::string(400, '9'), kJsonNumberOutOfRange},
        {"a lone leading surrogate", "[\"deck \\ud800\"]", kJsonLoneSurrogate},
        {"a leading surrogate and no trailing one", "\"\\ud800\\u0041\"", kJsonLoneSurrogate},
        {"a lone trailing surrogate", "{\"\\udc00\":1}", kJsonLoneSurrogate},
        {"malformed before a number out of range", "[1,,1e400]", "[json.exception.parse_error.101]"},
        {"a control character after words about surrogates", "[\"invalid string: surrogate U+D800\x01\"]",
         "[json.exception.parse_error.101]"},
        {"truncated", "{\"id\":", "[json.exception.parse_error.101]"},
        {"invalid UTF-8", "\"\xff\"", "[json.exception.parse_error.101]"},
        {"trailing text", "{} x", "[json.exception.parse_error.101]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_json_text(c.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().substr(0, c.error_start.size()), c.error_start);
        // The check that builds nothing refuses the same text with the same words.
        auto fault = json_text_fault(c.text);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->message, parsed.error());
        EXPECT_EQ(is_json_value_fault(fault->message), c.error_start.front() != '[');
    }
}

// Values at the edges of what a double and a string hold are taken.
TEST(ParseJsonText, TakesNumbersAndEscapesAtTheEdges) {
    for (const std::string text : {"1e-400", "1.7976931348623157e308", "123456789012345678901234567890",
                                   "\"\\ud83c\\udccf\"", "\"\\u0000\""}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parse_json_text(text).ok());
        EXPECT_FALSE(json_text_fault(text));
    }
}

}  // namespace
}  // namespace tarnwick
