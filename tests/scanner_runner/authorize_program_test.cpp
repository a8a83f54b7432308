// authorize_game_reader through the real program on its headless backend,
// with the real helper reading a game-memory document.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "game/stand_in_game.hpp"
#include "scanner/helper_process.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"
#include "support/x_session.hpp"

namespace tarnwick::testing {
namespace {

using Json = nlohmann::ordered_json;

Json ask(Child& child, int id, const std::string& command) {
    child.send_line(Json{{"id", id}, {"cmd", command}, {"args", Json::object()}}.dump());
    auto answer = child.wait_for(answer_to(id), std::chrono::seconds(30));
    return answer ? *answer : Json();
}

struct AuthorizeProgram : ::testing::Test {
    TempDir home;
    std::filesystem::path memory = home.path() / "game-memory.json";
    ChildOptions options(bool with_helper) {
        ChildOptions o = headless_options(home.path());
        o.env["TARNWICK_GAME_MEMORY"] = memory.string();
        o.env["TARNWICK_SCANNER_HELPER"] =
            with_helper ? TARNWICK_SCANNER_BINARY : (home.path() / "none").string();
        return o;
    }
};

TEST_F(AuthorizeProgram, AnswersNullOrTheHelpersFailure) {
    Child child(TARNWICK_BINARY, options(true));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    EXPECT_EQ(ask(child, 1, "authorize_game_reader"), (Json{{"id", 1}, {"ok", nullptr}}));
    write_game_memory(memory, {{"system", {{"auth", {{"interactive_status", -60006}}}}}});
    EXPECT_EQ(
        ask(child, 2, "authorize_game_reader")["error"],
        "[AUTHORIZATION_FAILED] macOS memory access authorization was canceled or denied (-60006). Retry the "
        "collection scan and allow access.");
    child.close_input();
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(AuthorizeProgram, WithoutTheHelper) {
    Child child(TARNWICK_BINARY, options(false));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    EXPECT_EQ(ask(child, 1, "authorize_game_reader")["error"],
              "tarnwick-scanner-mac helper binary not found");
    child.close_input();
    EXPECT_EQ(child.wait_exit(), 0);
}

// The process exists and has not ended (a zombie has ended; whoever adopted
// it may be slow to reap it).
bool running(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(AuthorizeProgram, QuittingEndsEveryHelperItStarted) {
    // The game runs, so the hand-hover observer keeps a helper of its own.
    GameProcessLock lock;
    StandInGame game;
    // A helper that never answers and has started a child of its own; each
    // writes "pid mode" to the list.
    const std::filesystem::path list = home.path() / "helpers";
    const std::filesystem::path helper = home.path() / "hanging-helper";
    write_text(helper,
               "#!/bin/sh\n"
               "echo \"$$ $1\" >> '" +
                   list.string() +
                   "'\n"
                   "sleep 600 &\n"
                   "echo \"$! child\" >> '" +
                   list.string() +
                   "'\n"
                   "wait\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    ChildOptions o = options(true);
    o.env["TARNWICK_SCANNER_HELPER"] = helper.string();
    Child child(TARNWICK_BINARY, o);
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    child.send_line(Json{{"id", 1}, {"cmd", "authorize_game_reader"}, {"args", Json::object()}}.dump());
    auto started = [&](const std::string& mode) {
        return read_text(list).find(" " + mode + "\n") != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return started("--authorize-only") && started("--observe-game"); }, 30.0))
        << read_text(list);
    ASSERT_TRUE(wait_until(
        [&] {
            std::string text = read_text(list);
            return std::count(text.begin(), text.end(), '\n') == 4;
        },
        10.0))
        << read_text(list);

    child.send_line(Json{{"id", 2}, {"cmd", "exit_app"}, {"args", Json::object()}}.dump());
    EXPECT_EQ(child.wait_exit(), 0);
    std::istringstream lines(read_text(list));
    pid_t pid = 0;
    std::string mode;
    while (lines >> pid >> mode) {
        SCOPED_TRACE(std::to_string(pid) + " " + mode);
        EXPECT_TRUE(wait_until([&] { return !running(pid); }, 5.0));
    }
}

}  // namespace
}  // namespace tarnwick::testing
