// authorize_game_reader through the real program on its headless backend,
// with the real helper reading a game-memory document.
#include <gtest/gtest.h>

#include "scanner/helper_process.hpp"
#include "shell/child_process.hpp"
#include "support/test_support.hpp"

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
        o.env["TARNWICK_SCANNER_HELPER"] = with_helper ? TARNWICK_SCANNER_BINARY : (home.path() / "none").string();
        return o;
    }
};

TEST_F(AuthorizeProgram, AnswersNullOrTheHelpersFailure) {
    Child child(TARNWICK_BINARY, options(true));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    EXPECT_EQ(ask(child, 1, "authorize_game_reader"), (Json{{"id", 1}, {"ok", nullptr}}));
    write_game_memory(memory, {{"system", {{"auth", {{"interactive_status", -60006}}}}}});
    EXPECT_EQ(ask(child, 2, "authorize_game_reader")["error"],
              "[AUTHORIZATION_FAILED] macOS memory access authorization was canceled or denied (-60006). Retry the "
              "collection scan and allow access.");
    child.close_input();
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(AuthorizeProgram, WithoutTheHelper) {
    Child child(TARNWICK_BINARY, options(false));
    ASSERT_TRUE(child.wait_for([](const Json& l) { return l.contains("ready"); }));
    EXPECT_EQ(ask(child, 1, "authorize_game_reader")["error"], "tarnwick-scanner-mac helper binary not found");
    child.close_input();
    EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace
}  // namespace tarnwick::testing
