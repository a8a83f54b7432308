// The JSON writer's strings against the library the pages' answers were
// written with until now: every text must come out byte for byte the same,
// wherever its escapes fall relative to the eight-byte words the writer scans.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnwick::json {
namespace {

using Json = nlohmann::ordered_json;

std::string library_text(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string written(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string repaired(std::string_view text) {
    std::string out;
    append_json_string_repaired(out, text);
    return out;
}

// Each special byte at every offset of a 17-byte text (two words and a tail),
// plus whole texts of the kinds the core writes.
std::vector<std::string> well_formed_texts() {
    std::vector<std::string> texts = {
        "",
        "plain ascii",
        "名字“引号”与\\反斜杠\\",
        "quote \" and backslash \\ and slash /",
        std::string("nul \0 inside", 12),
        "\x01\x02\x1f\x7f tab\tline\nreturn\rfeed\fback\b",
        "激进模式: 未在任何现有卡组中，全部分解 (2普/0金)",
        "emoji 🃏 and é",
    };
    for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\0', ' ', '\x7f'}) {
        for (size_t at = 0; at < 17; ++at) {
            std::string text(17, 'a');
            text[at] = special;
            texts.push_back(text);
        }
    }
    return texts;
}

TEST(JsonWriterStrings, MatchTheLibraryOnWellFormedText) {
    for (const std::string& text : well_formed_texts()) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(written(text), library_text(text));
        EXPECT_EQ(repaired(text), library_text(text));
    }
}

TEST(JsonWriterStrings, RepairIllFormedTextAsTheLibraryDoes) {
    const std::string cases[] = {
        "\xff",  // never a UTF-8 byte
        "ab\x80"
        "cd",  // a lone continuation byte
        "\xe4\xb8"
        "A",                 // a sequence cut short by an ASCII byte
        "end \xe4\xb8",      // a sequence cut short by the end
        "\xc0\xaf",          // an overlong form
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "名\xe5字\"\x01",    // bad bytes beside escapes
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(repaired(text), library_text(text));
        EXPECT_FALSE(is_well_formed_utf8(written(text)));
    }
}

// The whole text is checked once; one bad string anywhere sends it through
// the repairing writer, and the result is what the library writes for the
// same value.
TEST(JsonWriterStrings, PageTextRepairsOnlyWhenAStringIsIllFormed) {
    for (const std::vector<std::string>& strings :
         {std::vector<std::string>{"a", "名字", "q\"b\\"}, std::vector<std::string>{"a", "bad \xe4\xb8", "c"},
          std::vector<std::string>{"\xff", "\x80"}}) {
        std::string text = page_json_text(0, [&strings](JsonWriter& w) {
            w.open_object();
            w.key("names");
            w.list(strings, [](JsonWriter& item, const std::string& s) { item.string(s); });
            w.key("count");
            w.number(uint64_t{strings.size()});
            w.close_object();
        });
        Json expected = Json::object();
        expected["names"] = strings;
        expected["count"] = strings.size();
        EXPECT_EQ(text, expected.dump(-1, ' ', false, Json::error_handler_t::replace));
        EXPECT_TRUE(is_well_formed_utf8(text));
    }
}

}  // namespace
}  // namespace tarnwick::json
