// The real program under the headless backend, as a child process: commands
// on standard input, answers and events on descriptor 3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "shell/child_process.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(HeadlessProgram, AnswersCommandsAndExitsWithStatusZero) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    child.send_line(R"({"id":1,"cmd":"get_app_version"})");
    child.send_line(R"({"id":2,"cmd":"Exit_app","args":{}})");
    child.send_line("not json");
    auto version = child.wait_for(answer_to(1));
    ASSERT_TRUE(version);
    EXPECT_EQ((*version)["ok"], "0.2.72");
    auto missing = child.wait_for(answer_to(2));
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["error"], "Command Exit_app not found");
    EXPECT_TRUE(child.wait_for([](const Json& l) { return l.contains("input_error"); }));

    child.send_line(R"({"id":3,"cmd":"exit_app"})");
    auto exited = child.wait_for(answer_to(3));
    ASSERT_TRUE(exited);
    EXPECT_EQ((*exited)["ok"], nullptr);
    EXPECT_TRUE(child.wait_for([](const Json& l) { return l.contains("exit"); }));
    EXPECT_EQ(child.wait_exit(), 0);
    // Only the refused card-data sync and usage upload may have reported anything.
    std::istringstream errors(child.stderr_text());
    for (std::string line; std::getline(errors, line);)
        EXPECT_TRUE(line.starts_with("[CardData] ") || line.starts_with("[Usage] ")) << line;
}

TEST(HeadlessProgram, EndsWhenInputClosesAndEveryRequestIsAnswered) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    child.send_line(R"({"id":"a","cmd":"get_app_version"})");
    child.close_input();
    EXPECT_TRUE(child.wait_for([](const Json& l) { return l.value("id", Json()) == "a"; }));
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST(HeadlessProgram, RunsWithStandardOutputClosed) {
    TempDir home;
    ChildOptions options = headless_options(home.path());
    options.close_stdout = true;
    Child child(TARNWICK_BINARY, options);
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    // Descriptor 1 was reopened on /dev/null, so no file the program opens
    // can take its number.
    std::string link = fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/fd/1").string();
    EXPECT_EQ(link, "/dev/null");
    EXPECT_EQ(read_text("/proc/" + std::to_string(child.pid()) + "/comm"), "tarnwick\n");
    child.send_line(R"({"id":1,"cmd":"get_app_version"})");
    EXPECT_TRUE(child.wait_for(answer_to(1)));
    child.send_line(R"({"id":2,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST(HeadlessProgram, WithoutAnOutputChannelItSaysSoAndFails) {
    TempDir home;
    ChildOptions options = headless_options(home.path());
    options.env.erase("TARNWICK_HEADLESS_OUT");
    options.env["TARNWICK_HEADLESS_OUT"] = "";
    Child child(TARNWICK_BINARY, options);
    EXPECT_EQ(child.wait_exit(), 101);
    EXPECT_EQ(child.stderr_text(),
              "TARNWICK_SHELL=headless needs TARNWICK_HEADLESS_OUT (a file path, or fd:N)\n");
}

TEST(HeadlessProgram, MenuTrayAndWindowEventsReachTheProgram) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    child.send_line(R"({"window_event":"focused","window":"main","focused":true})");
    child.send_line(R"({"id":1,"cmd":"plugin:window|is_focused"})");
    auto focused = child.wait_for(answer_to(1));
    ASSERT_TRUE(focused);
    EXPECT_EQ((*focused)["ok"], true);
    // The tray item "quit" ends the program with status 0.
    child.send_line(R"({"menu":"quit"})");
    EXPECT_EQ(child.wait_exit(), 0);
}

// Reads output lines until the answer to `id`, collecting every input error
// on the way.
std::vector<Json> input_errors_until_answer(Child& child, int id, std::optional<Json>& answer) {
    std::vector<Json> errors;
    answer = child.wait_for(
        [&](const Json& l) {
            if (l.contains("input_error")) errors.push_back(l);
            return l.contains("id") && l["id"] == id;
        },
        std::chrono::seconds(60));
    return errors;
}

std::string nested(int levels, const std::string& inner = "0") {
    return std::string(static_cast<size_t>(levels), '[') + inner +
           std::string(static_cast<size_t>(levels), ']');
}

// Values nested far deeper than any command needs, in the arguments, the id,
// an event payload and an asynchronous command's argument: each line is an
// input error and the program lives on. Before, copying the parsed value
// overflowed the stack and the program died of SIGSEGV.
TEST(HeadlessProgram, DeeplyNestedLinesAreInputErrors) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    const std::string deep = nested(60000);
    child.send_line(R"({"id":1,"cmd":"get_app_version","args":{"x":)" + deep + "}}");
    child.send_line(R"({"id":)" + deep + R"(,"cmd":"get_app_version"})");
    child.send_line(R"({"id":3,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + deep + "}}");
    child.send_line(R"({"id":4,"cmd":"get_card_image","args":{"cardId":)" + nested(15000, "\"x\"") + "}}");
    // At the limit: the line's object, "args" and 126 arrays make 128 levels.
    child.send_line(R"({"id":5,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + nested(126) +
                    "}}");
    child.send_line(R"({"id":6,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + nested(127) +
                    "}}");
    child.send_line(R"({"id":7,"cmd":"get_app_version"})");
    std::optional<Json> answer;
    std::vector<Json> errors = input_errors_until_answer(child, 7, answer);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], "0.2.72");
    ASSERT_EQ(errors.size(), 5u);
    for (const Json& error : errors) {
        EXPECT_EQ(error["input_error"], "recursion limit exceeded");
        EXPECT_LE(error["line"].get<std::string>().size(), 1024u);
    }
    EXPECT_EQ(errors[4]["line"].get<std::string>().substr(0, 7), R"({"id":6)");
    child.send_line(R"({"id":8,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

// A line over 16 MiB is refused as it passes the cap, with only its first
// KiB echoed, and the lines after it are read as usual; a long line under
// the cap is still a command. Before, the reader searched the whole pending
// text again after every read (time growing with the square of the length)
// and echoed the line whole.
// A full collection's card list is read from the text the page wrote, not
// built as a tree first: its answers and its errors are those of a short
// list. A window command refuses arguments over its limit unread, and the
// program answers the next command as ever.
TEST(HeadlessProgram, LongArgumentsAnswerAsShortOnesAndWindowCommandsHaveALimit) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    const Json card = {{"id", "CS2_029"},
                       {"name", "Fireball"},
                       {"name_en", nullptr},
                       {"rarity", "Common"},
                       {"cost", 4},
                       {"card_class", "MAGE"},
                       {"is_craftable", true},
                       {"is_in_current_standard", false},
                       {"normal_count", 2},
                       {"golden_count", 0},
                       {"refund_multiplier", 1.0}};
    constexpr int kCards = 2000;  // about 500 KB of text
    Json many = Json::array();
    for (int i = 0; i < kCards; ++i) many.push_back(card);
    Json bad_many = many;
    bad_many.push_back(Json{{"id", 1}});
    const auto ask = [&child](int id, const std::string& command, const Json& args) {
        child.send_line(Json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
        auto answer = child.wait_for(answer_to(id), std::chrono::seconds(60));
        return answer ? *answer : Json();
    };
    const Json short_error = ask(1, "get_pack_advisor_data", Json{{"cards", Json::array({Json{{"id", 1}}})}});
    ASSERT_TRUE(short_error.contains("error"));
    EXPECT_EQ(ask(2, "get_pack_advisor_data", Json{{"cards", bad_many}})["error"], short_error["error"]);
    EXPECT_TRUE(ask(3, "get_pack_advisor_data", Json{{"cards", many}}).contains("ok"));

    Json rects = Json::array();
    const Json rect{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
    const size_t rect_bytes = rect.dump().size() + 1;
    for (size_t bytes = 0; bytes <= 1024 * 1024; bytes += rect_bytes) rects.push_back(rect);
    const Json args{{"rects", rects}};
    EXPECT_EQ(ask(4, "update_hud_interactive_rects", args)["error"],
              "invalid args for command `update_hud_interactive_rects`: " +
                  std::to_string(args.dump().size()) + " bytes of arguments, more than the 1048576 it takes");
    EXPECT_EQ(ask(5, "get_app_version", Json::object())["ok"], "0.2.72");
    child.send_line(R"({"id":6,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

// What a line came to: "ok", "error: TEXT" or "input_error: TEXT". A line
// `probe` after it shows that nothing more is coming.
std::string outcome(Child& child, int id, const std::string& line) {
    const int probe = 100000 + id;
    child.send_line(line);
    child.send_line(R"({"id":)" + std::to_string(probe) + R"(,"cmd":"get_app_version"})");
    std::optional<Json> probed;
    std::string seen;
    child.wait_for(
        [&](const Json& l) {
            if (l.contains("input_error")) seen += "input_error: " + l["input_error"].get<std::string>();
            if (l.contains("id") && l["id"] == id)
                seen += l.contains("ok") ? std::string("ok") : "error: " + l["error"].get<std::string>();
            return l.contains("id") && l["id"] == probe;
        },
        std::chrono::seconds(60));
    return seen;
}

// Each bad argument is sent short and long (64 KiB or more, which is read
// from its text and never built as a tree) through the real program: both
// get the same answer, the record reader's. Before, a field given twice was
// taken short (the last value won) and refused long; `1e2` was told as
// `100.0` short and `1e2` long; of an argument key given twice a long first
// one won over a short last one; and a malformed long member that the
// command does not read went unnoticed, where a short one made the line an
// input error.
TEST(HeadlessProgram, EveryArgumentAnswersTheSameShortAndLong) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    constexpr size_t kLong = 70 * 1024;
    const std::string card_head =
        R"({"id":"CS2_029","name":"Fireball","name_en":null,"rarity":"Common","card_class":"MAGE",)"
        R"("is_craftable":true,"is_in_current_standard":false,"normal_count":2,"golden_count":0,)"
        R"("refund_multiplier":1.0,)";
    const std::string good = card_head + R"("cost":4})";
    // A card list that starts with `first`, made long by good cards after it.
    const auto cards = [&](const std::string& first, bool long_form) {
        std::string text = "[" + first;
        while (long_form && text.size() < kLong) text += "," + good;
        return text + "]";
    };
    // An object of `members`, made long by a member no record has.
    const auto object = [&](const std::string& members, bool long_form) {
        return "{" + members + (long_form ? R"(,"note":")" + std::string(kLong, 'n') + "\"" : "") + "}";
    };
    const auto line = [](int id, const std::string& command, const std::string& args) {
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + command + R"(","args":)" + args + "}";
    };
    const std::string safe_config = R"("preference":"PreferNormal","keep_wild_cards":true)";
    struct Case {
        const char* what;
        std::function<std::string(int id, bool long_form)> line;
        std::string answer;
    };
    const Case cases[] = {
        {"a card field given twice",
         [&](int id, bool l) {
             return line(id, "get_pack_advisor_data",
                         R"({"cards":)" + cards(card_head + R"("cost":4,"cost":5})", l) + "}");
         },
         "error: invalid args `cards` for command `get_pack_advisor_data`: duplicate field `cost`"},
        {"a card cost with an exponent",
         [&](int id, bool l) {
             return line(id, "evaluate_safe",
                         R"({"cards":)" + cards(card_head + R"("cost":1e2})", l) + R"(,"config":)" +
                             object(safe_config, false) + "}");
         },
         "error: invalid args `cards` for command `evaluate_safe`: invalid type: floating point `1e2`, "
         "expected u32"},
        {"a config field given twice",
         [&](int id, bool l) {
             return line(id, "evaluate_safe",
                         R"({"cards":)" + cards(good, false) + R"(,"config":)" +
                             object(R"("preference":"PreferGolden",)" + safe_config, l) + "}");
         },
         "error: invalid args `config` for command `evaluate_safe`: duplicate field `preference`"},
        {"a config flag with an exponent",
         [&](int id, bool l) {
             return line(id, "evaluate_safe",
                         R"({"cards":)" + cards(good, false) + R"(,"config":)" +
                             object(R"("preference":"PreferNormal","keep_wild_cards":1e0)", l) + "}");
         },
         "error: invalid args `config` for command `evaluate_safe`: invalid type: floating point `1e0`, "
         "expected a boolean"},
        {"an argument key given twice, the bad list first",
         [&](int id, bool l) {
             return line(
                 id, "get_pack_advisor_data",
                 R"({"cards":)" + cards(R"({"id":1})", l) + R"(,"cards":)" + cards(good, false) + "}");
         },
         "ok"},
        {"a malformed member no command reads",
         [&](int id, bool l) {
             return line(id, "get_pack_advisor_data",
                         R"({"cards":)" + cards(good, false) + R"(,"junk":[")" +
                             std::string(l ? kLong : 1, 'j') + R"(",,1]})");
         },
         "input_error: not a JSON object"},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string short_answer = outcome(child, id, c.line(id, false));
        ++id;
        const std::string long_line = c.line(id, true);
        ASSERT_GE(long_line.size(), kLong);
        const std::string long_answer = outcome(child, id, long_line);
        ++id;
        EXPECT_EQ(short_answer, c.answer);
        EXPECT_EQ(long_answer, c.answer);
    }

    // A window command's 1 MiB cap counts its arguments, not the line: one
    // more member on the line changes nothing.
    std::string rects = R"({"rects":[)";
    const std::string rect = R"({"x":1,"y":2,"width":3,"height":4})";
    while (rects.size() + rect.size() + 3 < 1024 * 1024) rects += rect + ",";
    rects += rect + "]}";
    const std::string window_command = line(id, "update_hud_interactive_rects", rects);
    EXPECT_EQ(outcome(child, id, window_command), "ok");
    ++id;
    std::string with_member = line(id, "update_hud_interactive_rects", rects);
    with_member.insert(with_member.size() - 1, R"(,"note":")" + std::string(4096, 'n') + "\"");
    EXPECT_EQ(outcome(child, id, with_member), "ok");
    child.send_line(R"({"id":999,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

TEST(HeadlessProgram, ALineOverTheCapIsRefusedAndEchoedShort) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    const std::string pad(15 * 1024 * 1024, 'p');
    child.send_line(R"({"id":1,"cmd":"get_app_version","args":{"pad":")" + pad + R"("}})");
    child.send_line(R"({"id":2,"cmd":"get_app_version","args":{"pad":")" + pad + pad + R"("}})");
    child.send_line(R"({"id":3,"cmd":"get_app_version"})");
    std::optional<Json> answer;
    std::vector<Json> errors = input_errors_until_answer(child, 3, answer);
    ASSERT_TRUE(answer);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["input_error"], "line longer than 16 MiB");
    const std::string echoed = errors[0]["line"];
    EXPECT_EQ(echoed.size(), 1024u);
    EXPECT_EQ(echoed.substr(0, 7), R"({"id":2)");
    child.send_line(R"({"id":4,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0);
}

// Every line gets exactly one answer or one input error, whatever the types
// of its members. Before, a wrongly typed `window`, `bytes`, `menu`, `tray`
// or `focused` threw inside the loop and the line got nothing.
TEST(HeadlessProgram, WronglyTypedMembersAreInputErrors) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"get_app_version","window":5})",
         "`window`: invalid type: integer `5`, expected a string"},
        {R"({"id":1,"cmd":"get_app_version","bytes":"yes"})",
         "`bytes`: invalid type: string \"yes\", expected a boolean"},
        {R"({"id":1,"cmd":7})", "`cmd`: invalid type: integer `7`, expected a string"},
        {R"({"menu":["quit"]})", "`menu`: invalid type: sequence, expected a string"},
        {R"({"tray":{"kind":"click"}})", "`tray`: invalid type: map, expected a string"},
        {R"({"tray":"click","button":1})", "`button`: invalid type: integer `1`, expected a string"},
        {R"({"window_event":"focused","window":"main","focused":"yes"})",
         "`focused`: invalid type: string \"yes\", expected a boolean"},
        {R"({"window_event":true})", "`window_event`: invalid type: boolean `true`, expected a string"},
        {R"([1,2])", "not a JSON object"},
        {"{\"id\":1,\"cmd\":\"bad \xff utf-8\"}", "not a JSON object"},
    };
    for (const Case& c : cases) child.send_line(c.line);
    child.send_line(R"({"id":99,"cmd":"get_app_version"})");
    std::optional<Json> answer;
    std::vector<Json> errors = input_errors_until_answer(child, 99, answer);
    ASSERT_TRUE(answer);
    ASSERT_EQ(errors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(errors[i]["input_error"], cases[i].error);
    }
    child.send_line(R"({"id":100,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace
}  // namespace tarnwick::testing
