// The real program under the headless backend, as a child process: commands
// on standard input, answers and events on descriptor 3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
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
        kHangBound);
    return errors;
}

std::string nested(int levels, const std::string& inner = "0") {
    return std::string(static_cast<size_t>(levels), '[') + inner +
           std::string(static_cast<size_t>(levels), ']');
}

// Values nested far deeper than any command needs, in the arguments, the id,
// an event payload and an asynchronous command's argument: each line is
// refused, under its id where the id can be read, and the program lives on.
// Before, copying the parsed value overflowed the stack and the program died
// of SIGSEGV.
TEST(HeadlessProgram, DeeplyNestedLinesAreRefused) {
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
    std::map<int, Json> answers;
    std::vector<Json> errors;
    child.wait_for(
        [&](const Json& l) {
            if (l.contains("input_error")) errors.push_back(l);
            if (l.contains("id") && l["id"].is_number_integer()) answers[l["id"].get<int>()] = l;
            return answers.count(7) > 0;
        },
        kHangBound);
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[7]["ok"], "0.2.72");
    EXPECT_EQ(answers[5]["ok"], nullptr);
    for (const int id : {1, 3, 4, 6})
        EXPECT_EQ(answers[id].value("error", ""), "recursion limit exceeded") << id;
    // An id nested too deeply cannot be read: an input error with the line's first KiB.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["input_error"], "recursion limit exceeded");
    EXPECT_EQ(errors[0]["line"].get<std::string>().size(), 1024u);
    child.send_line(R"({"id":8,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(kHangBound), 0);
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
        auto answer = child.wait_for(answer_to(id), kHangBound);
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
    EXPECT_EQ(child.wait_exit(kHangBound), 0);
}

// What a line came to: "ok", "error: TEXT" or "input_error: TEXT". A line
// `probe` after it, answered on the main loop, shows that the line was read.
std::string outcome(Child& child, int id, const std::string& line) {
    const int probe = 100000 + id;
    child.send_line(line);
    child.send_line(R"({"id":)" + std::to_string(probe) + R"(,"cmd":"get_app_version"})");
    std::string seen;
    bool probed = false;
    // A command that runs off the main loop may answer after the probe; the
    // probe's answer only says that the line was read, so whatever the line
    // brought (an answer or an input error) is still waited for after it.
    child.wait_for(
        [&](const Json& l) {
            if (l.contains("input_error")) seen += "input_error: " + l["input_error"].get<std::string>();
            if (l.contains("id") && l["id"] == id)
                seen += l.contains("ok") ? std::string("ok") : "error: " + l["error"].get<std::string>();
            if (l.contains("id") && l["id"] == probe) probed = true;
            return probed && !seen.empty();
        },
        kHangBound);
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
         "error: not a JSON object"},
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
    EXPECT_EQ(child.wait_exit(kHangBound), 0);
}

// A match record whose deck name is `deck_name` (JSON text of a string)
// and whose other fields are `extra` members.
std::string match_record(const std::string& deck_name, const std::string& extra = "") {
    return R"({"id":"m_1","format":"FT_STANDARD","player_class":"MAGE","opponent_class":"PRIEST",)"
           R"("result":"WON","turns":5,"created_at":1765000000,"mulligan_cards":[],"deck_name":)" +
           deck_name + extra + "}";
}

// Every line whose id can be read gets one answer with that id, and its text
// names what the program could not take; a line whose id cannot be read gets
// one input error naming it. Each fault is sent short and, where it sits in
// a member, 100 KB long (read from its text, never built as a tree): `$`
// marks where the long form's padding goes. Before, arguments of null, 5 or
// "s" got the input error "not a request message" without the id, JSON
// holding 1e400 or a lone surrogate was "not a JSON object", and an integer
// beyond 64 bits was taken short and refused long.
TEST(HeadlessProgram, EveryLineWithAReadableIdIsAnsweredWithItAndNamesTheFault) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    const std::string padding = R"(,"note":")" + std::string(100 * 1024, 'n') + "\"";
    const std::string deep = std::string(198, '[') + R"({"a":0$})" + std::string(198, ']');
    struct Case {
        const char* what;
        std::string line;  // `#` stands for the id
        std::string answer;
        bool long_form = true;
    };
    const Case cases[] = {
        {"arguments of null", R"({"id":#,"cmd":"get_app_version","args":null})", "ok", false},
        {"arguments of 5", R"({"id":#,"cmd":"set_native_cursor","args":5})",
         "error: invalid args `cursorType` for command `set_native_cursor`: command set_native_cursor "
         "missing "
         "required key cursorType",
         false},
        {"arguments of \"s\"", R"({"id":#,"cmd":"save_match_record","args":"s"})",
         "error: invalid args `record` for command `save_match_record`: command save_match_record missing "
         "required key record",
         false},
        {"a number out of range",
         R"({"id":#,"cmd":"save_match_record","args":{"record":)" +
             match_record(R"("deck")", R"(,"turns":1e400$)") + "}}",
         "error: number out of range"},
        {"a negative number out of range", R"({"id":#,"cmd":"get_app_version","args":{"x":{"v":-1e400$}}})",
         "error: number out of range"},
        {"a lone leading surrogate",
         R"({"id":#,"cmd":"save_match_record","args":{"record":)" + match_record(R"("deck \ud800")", "$") +
             "}}",
         "error: lone surrogate in string"},
        {"a lone trailing surrogate",
         R"({"id":#,"cmd":"save_match_record","args":{"record":)" + match_record(R"("deck \udc00x")", "$") +
             "}}",
         "error: lone surrogate in string"},
        {"a lone surrogate in an argument's name", R"({"id":#,"cmd":"get_app_version","args":{"\ud800":0$}})",
         "error: lone surrogate in string"},
        {"a surrogate pair",
         R"({"id":#,"cmd":"save_match_record","args":{"record":)" +
             match_record(R"("deck \ud83c\udccf")", "$") + "}}",
         "ok"},
        {"arguments nested 200 deep", R"({"id":#,"cmd":"get_app_version","args":{"x":)" + deep + "}}",
         "error: recursion limit exceeded"},
        {"a number out of range in a member the line steps over",
         R"({"id":#,"cmd":"get_app_version","note":{"x":1e400$}})", "error: number out of range"},
        {"an integer beyond 64 bits",
         R"({"id":#,"cmd":"get_app_version","args":{"x":{"v":123456789012345678901234567890$}}})", "ok"},
        {"an id out of range", R"({"id":1e400,"cmd":"get_app_version","args":{"x":"#"$}})",
         "input_error: number out of range"},
        {"an id with a lone surrogate", R"({"id":"\ud800","cmd":"get_app_version","args":{"x":"#"$}})",
         "input_error: lone surrogate in string"},
        {"no id and a number out of range", R"({"cmd":"get_app_version","args":{"x":{"v":1e400,"w":"#"$}}})",
         "input_error: number out of range"},
    };
    const auto form = [](std::string text, int id, const std::string& pad) {
        text.replace(text.find('#'), 1, std::to_string(id));
        if (const size_t at = text.find('$'); at != std::string::npos) text.replace(at, 1, pad);
        return text;
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(child, id, form(c.line, id, "")), c.answer);
        ++id;
        if (!c.long_form) continue;
        SCOPED_TRACE("long");
        EXPECT_EQ(outcome(child, id, form(c.line, id, padding)), c.answer);
        ++id;
    }
    child.send_line(R"({"id":999,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(kHangBound), 0);
}

// Three lines: a save of a long match record, `get_app_version` and a window
// command over its 1 MiB limit. The main loop answers all three, in the
// order they were sent, at every length of the first. Before, the input
// thread wrote the refusal as soon as it read the line, ahead of a save of
// 1 MB or more that the main loop had not finished.
TEST(HeadlessProgram, ARefusalKeepsItsPlaceAmongTheAnswers) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    // The limit counts the text of `args`: one byte over it.
    const std::string over_args_head = R"({"rects":[],"pad":")";
    const std::string over_args =
        over_args_head + std::string(1024 * 1024 + 1 - over_args_head.size() - 2, 'p') + "\"}";
    int id = 1;
    for (const size_t name_bytes : {size_t{100 * 1024}, size_t{1024 * 1024}, size_t{8 * 1024 * 1024}}) {
        SCOPED_TRACE(name_bytes);
        const int save = id++;
        const int version = id++;
        const int refused = id++;
        child.send_line(R"({"id":)" + std::to_string(save) +
                        R"(,"cmd":"save_match_record","args":{"record":)" +
                        match_record("\"" + std::string(name_bytes, 'd') + "\"") + "}}");
        child.send_line(R"({"id":)" + std::to_string(version) + R"(,"cmd":"get_app_version"})");
        child.send_line(R"({"id":)" + std::to_string(refused) +
                        R"(,"cmd":"update_hud_interactive_rects","args":)" + over_args + "}");
        std::vector<Json> answers;
        child.wait_for(
            [&](const Json& l) {
                if (l.contains("id")) answers.push_back(l);
                return answers.size() == 3;
            },
            kHangBound);
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers[0]["id"], save);
        EXPECT_EQ(answers[1]["id"], version);
        EXPECT_EQ(answers[2]["id"], refused);
        EXPECT_EQ(answers[0].value("ok", Json("not answered")), nullptr) << answers[0].dump().substr(0, 200);
        EXPECT_EQ(answers[2].value("error", ""),
                  "invalid args for command `update_hud_interactive_rects`: 1048577 bytes of arguments, more "
                  "than the 1048576 it takes");
    }
    child.send_line(R"({"id":999,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(kHangBound), 0);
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
    EXPECT_EQ(child.wait_exit(kHangBound), 0);
}

// Every line gets exactly one answer or one input error, whatever the types
// of its members; a line whose id can be read is answered under it. Before,
// a wrongly typed `window`, `bytes`, `menu`, `tray` or `focused` threw inside
// the loop and the line got nothing.
TEST(HeadlessProgram, WronglyTypedMembersAreRefused) {
    TempDir home;
    Child child(TARNWICK_BINARY, headless_options(home.path()));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    struct Case {
        std::string line;  // `#` stands for the id
        std::string outcome;
    };
    const Case cases[] = {
        {R"({"id":#,"cmd":"get_app_version","window":5})",
         "error: `window`: invalid type: integer `5`, expected a string"},
        {R"({"id":#,"cmd":"get_app_version","bytes":"yes"})",
         "error: `bytes`: invalid type: string \"yes\", expected a boolean"},
        {R"({"id":#,"cmd":7})", "error: `cmd`: invalid type: integer `7`, expected a string"},
        {R"({"id":#})", "error: unknown line kind"},
        {R"({"menu":["quit"]})", "input_error: `menu`: invalid type: sequence, expected a string"},
        {R"({"tray":{"kind":"click"}})", "input_error: `tray`: invalid type: map, expected a string"},
        {R"({"tray":"click","button":1})",
         "input_error: `button`: invalid type: integer `1`, expected a string"},
        {R"({"window_event":"focused","window":"main","focused":"yes"})",
         "input_error: `focused`: invalid type: string \"yes\", expected a boolean"},
        {R"({"window_event":true})",
         "input_error: `window_event`: invalid type: boolean `true`, expected a string"},
        {R"([1,2])", "input_error: not a JSON object"},
        // Not UTF-8: nothing of the line can be read, its id neither.
        {"{\"id\":#,\"cmd\":\"bad \xff utf-8\"}", "input_error: not a JSON object"},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        if (const size_t at = line.find('#'); at != std::string::npos)
            line.replace(at, 1, std::to_string(id));
        EXPECT_EQ(outcome(child, id, line), c.outcome);
        ++id;
    }
    child.send_line(R"({"id":100,"cmd":"exit_app"})");
    EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace
}  // namespace tarnwick::testing
