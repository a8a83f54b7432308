// The real program under the headless backend, as a child process: commands
// on standard input, answers and events on descriptor 3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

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
    // Only the refused card-data sync may have reported anything.
    std::istringstream errors(child.stderr_text());
    for (std::string line; std::getline(errors, line);) EXPECT_EQ(line.rfind("[CardData] ", 0), 0u) << line;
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
    EXPECT_EQ(child.stderr_text(), "TARNWICK_SHELL=headless needs TARNWICK_HEADLESS_OUT (a file path, or fd:N)\n");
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

}  // namespace
}  // namespace tarnwick::testing
