// The desktop's own clipboard: the program runs the GTK backend on a display
// of the test's own, the locator puts the search word on the clipboard
// without any stand-in tool, and another X client (xclip) reads it back.
#include <gtest/gtest.h>

#include <thread>

#include "disenchant/system_tools.hpp"
#include "game/process.hpp"
#include "refund_radar/radar.hpp"
#include "support/test_support.hpp"
#include "support/x_session.hpp"

namespace tarnwick::refund_radar {
namespace {

using testing::ScopedEnv;

struct Outcome {
    Json reply;
    Result<game::ProgramOutput> pasted = make_error("not run");
    std::thread worker;
};

TEST(GtkClipboard, AnotherClientReadsWhatTheLocatorCopied) {
    testing::XSession session(testing::XSessionOptions{.window_manager = false, .compositor = false});
    testing::TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv no_clipboard_tool(disenchant::kClipboardToolEnv, std::nullopt);
    ScopedEnv activate_tool(disenchant::kActivateToolEnv, "true");

    auto outcome = std::make_shared<Outcome>();
    shell::Builder builder;
    // The locator runs off the main thread, as its command does; the loop
    // keeps serving the clipboard while xclip asks for it.
    builder.setup = [outcome](const shell::AppHandle& app) -> Result<void> {
        outcome->worker = std::thread([app, outcome] {
            outcome->reply = locate_refund_in_hearthstone(app, "zh-CN");
            outcome->pasted = game::run_program("xclip", {"-selection", "clipboard", "-o"});
            (void)shell::request_exit(app, 0);
        });
        return success();
    };
    auto code = shell::run(std::move(builder), shell::Context{}, shell::Backend::Gtk);
    if (outcome->worker.joinable()) outcome->worker.join();
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(outcome->reply["clipboard_copied"], true) << outcome->reply.dump();
    EXPECT_EQ(outcome->reply["game_focused"], true);
    ASSERT_TRUE(outcome->pasted.ok()) << outcome->pasted.error();
    EXPECT_EQ(outcome->pasted->exit_status, 0);
    EXPECT_EQ(outcome->pasted->standard_output, "全额分解");
}

}  // namespace
}  // namespace tarnwick::refund_radar
