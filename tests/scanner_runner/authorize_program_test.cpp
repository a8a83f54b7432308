// authorize_game_reader through the real program on its headless backend,
// with the real helper reading a game-memory document.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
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
    auto answer = child.wait_for(answer_to(id), kHangBound);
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

// The signals that ask a program to end, each at its default action in the
// program started while this lives, whatever the test run inherited (a
// background job starts with SIGINT ignored); or each ignored.
class TerminationSignalsAt {
public:
    explicit TerminationSignalsAt(void (*action)(int)) {
        for (size_t i = 0; i < kSignals.size(); ++i) previous_[i] = ::signal(kSignals[i], action);
    }
    ~TerminationSignalsAt() {
        for (size_t i = 0; i < kSignals.size(); ++i) ::signal(kSignals[i], previous_[i]);
    }
    static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

private:
    std::array<void (*)(int), 3> previous_{};
};

// The program with three helpers that never answer, each with a child of its
// own in its group: the hand-hover observer's (the game runs), the
// authorization's and the collection scan's, which also ignores the
// termination signals. Each process writes "pid mode" to `list`.
std::unique_ptr<Child> start_with_hanging_helpers(AuthorizeProgram& test, const std::filesystem::path& list) {
    const std::filesystem::path helper = list.string() + "-helper";
    write_text(helper,
               "#!/bin/sh\n"
               "mode=${1:-scan}\n"
               "[ \"$mode\" = scan ] && trap '' TERM INT HUP\n"
               "echo \"$$ $mode\" >> '" +
                   list.string() +
                   "'\n"
                   "sleep 600 &\n"
                   "echo \"$! child\" >> '" +
                   list.string() +
                   "'\n"
                   "wait\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    ChildOptions o = test.options(true);
    o.env["TARNWICK_SCANNER_HELPER"] = helper.string();
    std::unique_ptr<Child> child;
    {
        TerminationSignalsAt defaults(SIG_DFL);
        child = std::make_unique<Child>(TARNWICK_BINARY, o);
    }
    if (!child->wait_for([](const Json& l) { return l.contains("ready"); })) return nullptr;
    child->send_line(Json{{"id", 1}, {"cmd", "authorize_game_reader"}, {"args", Json::object()}}.dump());
    child->send_line(Json{{"id", 2}, {"cmd", "load_collection"}, {"args", Json::object()}}.dump());
    bool all_started = wait_until(
        [&] {
            std::string text = read_text(list);
            return std::count(text.begin(), text.end(), '\n') == 6;
        },
        30.0);
    EXPECT_TRUE(all_started) << read_text(list);
    return all_started ? std::move(child) : nullptr;
}

// Every process on the list ends (killed, not only signalled: one ignores
// the polite signals).
void expect_all_ended(const std::filesystem::path& list) {
    std::istringstream lines(read_text(list));
    pid_t pid = 0;
    std::string mode;
    while (lines >> pid >> mode) {
        SCOPED_TRACE(std::to_string(pid) + " " + mode);
        EXPECT_TRUE(wait_until([&] { return !process_running(pid); }, 5.0));
    }
}

TEST_F(AuthorizeProgram, QuittingEndsEveryHelperItStarted) {
    GameProcessLock lock;
    StandInGame game;
    const std::filesystem::path list = home.path() / "helpers";
    auto child = start_with_hanging_helpers(*this, list);
    ASSERT_TRUE(child);
    child->send_line(Json{{"id", 3}, {"cmd", "exit_app"}, {"args", Json::object()}}.dump());
    EXPECT_EQ(child->wait_exit(), 0);
    expect_all_ended(list);
}

// SIGTERM, SIGINT and SIGHUP end every helper group as quitting does; the
// program then ends by the signal itself.
TEST_F(AuthorizeProgram, TerminationSignalsEndEveryHelperItStarted) {
    GameProcessLock lock;
    StandInGame game;
    for (int signal_number : TerminationSignalsAt::kSignals) {
        SCOPED_TRACE(::sigabbrev_np(signal_number));
        const std::filesystem::path list = home.path() / ("helpers-" + std::to_string(signal_number));
        auto child = start_with_hanging_helpers(*this, list);
        ASSERT_TRUE(child);
        ::kill(child->pid(), signal_number);
        EXPECT_EQ(child->wait_exit(), 128 + signal_number);
        EXPECT_EQ(child->end_signal(), signal_number);
        expect_all_ended(list);
    }
}

// Started with the signals ignored (nohup ignores SIGHUP, a shell SIGINT for a
// background job), the program outlives them.
TEST_F(AuthorizeProgram, ASignalIgnoredAtStartStaysIgnored) {
    std::unique_ptr<Child> child;
    {
        TerminationSignalsAt ignored(SIG_IGN);
        child = std::make_unique<Child>(TARNWICK_BINARY, options(false));
    }
    ASSERT_TRUE(child->wait_for([](const Json& l) { return l.contains("ready"); }));
    for (int signal_number : TerminationSignalsAt::kSignals) ::kill(child->pid(), signal_number);
    EXPECT_EQ(ask(*child, 1, "get_app_version")["ok"], "0.2.72");
    child->close_input();
    EXPECT_EQ(child->wait_exit(), 0);
}

}  // namespace
}  // namespace tarnwick::testing
