/*
 * Tests how the launcher is found and run. find_launcher takes the path in kLauncherEnv only if it
 * is an absolute, executable regular file, and otherwise answers one fixed not-found text; without
 * the variable it tries an app bundle under HOME's Applications folder. run_game_launcher is
 * driven by StandInLauncher, a shell script that records its arguments and, after a delay, starts
 * the window program under the game's name. The tests run inside an XSession under
 * GameProcessLock, so they see this process's game windows and no others.
 */
#include "game/launcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

#include "game/game_window.hpp"
#include "game/stand_in_game.hpp"
#include "support/x_session.hpp"

namespace tarnwick::game {
namespace {

namespace fs = std::filesystem;
using testing::GameProcessLock;
using testing::read_text;
using testing::ScopedEnv;
using testing::StandInGame;
using testing::StandInWindow;
using testing::TempDir;
using testing::write_text;
using testing::XSession;

// Mode 0755 sets the execute bits that the launcher checks need; the chmod result is not checked.
void make_executable(const fs::path& file) { ::chmod(file.c_str(), 0755); }

TEST(FindLauncher, TakesOnlyAnAbsoluteExecutableFile) {
    TempDir dir;
    fs::path launcher = dir.path() / "Battle.net";
    write_text(launcher, "#!/bin/sh\n");
    make_executable(launcher);
    fs::path plain = dir.path() / "plain";
    write_text(plain, "");
    {
        ScopedEnv env(kLauncherEnv, launcher.string());
        auto found = find_launcher();
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(*found, launcher);
    }
    // Four rejected values: a bare relative name, an absent path, a directory and a file without
    // execute bits; each gives the same text as any other failure.
    for (const std::string& bad : {std::string("Battle.net"), (dir.path() / "missing").string(),
                                   dir.path().string(), plain.string()}) {
        SCOPED_TRACE(bad);
        ScopedEnv env(kLauncherEnv, bad);
        auto found = find_launcher();
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error(), "未找到战网客户端，请先安装战网。");
    }
}

TEST(FindLauncher, LooksInTheHomeApplicationsFolderWithoutTheSetting) {
    TempDir home;
    // Passing std::nullopt removes the variable for this scope, so only the HOME fallback is
    // tried.
    ScopedEnv no_setting(kLauncherEnv, std::nullopt);
    ScopedEnv env("HOME", home.path().string());
    // Before the bundle exists, the fallback finds nothing and gives the same not-found text.
    EXPECT_EQ(find_launcher().error(), "未找到战网客户端，请先安装战网。");
    fs::path executable =
        home.path() / "Applications" / "Battle.net.app" / "Contents" / "MacOS" / "Battle.net";
    fs::create_directories(executable.parent_path());
    write_text(executable, "#!/bin/sh\n");
    make_executable(executable);
    auto found = find_launcher();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, executable);
}

// A launcher that records its arguments and, 2 s later, starts a game (the
// stand-in window program under the game's name) with its window.
struct StandInLauncher {
    TempDir dir;
    // Members are initialised in declaration order, so dir exists before these paths are built
    // from it.
    fs::path path = dir.path() / "Battle.net";
    fs::path args = dir.path() / "args";
    fs::path game_pid = dir.path() / "game.pid";

    explicit StandInLauncher(double delay_seconds) {
        // The game outlives its launcher; as a subreaper this process
        // inherits it and can reap it at the end.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        fs::path game = dir.path() / "Hearthstone";
        fs::create_symlink(TARNWICK_STAND_IN_WINDOW, game);
        // The script writes each argument on its own line to args. It then starts a background
        // subshell that sleeps and execs the game link, and saves $! in game_pid; exec keeps the
        // subshell's pid, so that file names the game itself.
        write_text(path,
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       args.string() +
                       "'\n"
                       "(sleep " +
                       std::to_string(delay_seconds) + "; exec '" + game.string() +
                       "' --geometry 1280x720+100+50) &\n"
                       "echo $! > '" +
                       game_pid.string() + "'\n");
        make_executable(path);
    }
    ~StandInLauncher() {
        // The game belongs to no one here once its launcher ended.
        std::string text = read_text(game_pid);
        // An empty text means the script never wrote the file, as when the launcher is never
        // started, so there is nothing to kill.
        if (!text.empty()) {
            pid_t pid = std::stoi(text);
            ::kill(pid, SIGKILL);
            // The game was adopted by this subreaper, so waitpid can reap it here.
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        // Later tests in this process start processes meant to be outside
        // its tree; as a subreaper it would adopt them once orphaned.
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
};

TEST(RunGameLauncher, StartsTheLauncherAndWaitsForTheGameWindow) {
    GameProcessLock lock;
    XSession session;
    StandInLauncher launcher(2.0);
    ScopedEnv env(kLauncherEnv, launcher.path.string());

    auto start = std::chrono::steady_clock::now();
    auto launched = run_game_launcher();
    // Elapsed wall time in seconds, used for the bounds checked below.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(launched.ok()) << launched.error();
    EXPECT_TRUE(*launched);
    // Exactly one argument line must have been passed to the launcher.
    EXPECT_EQ(read_text(launcher.args), "--exec=launch WTCG\n");
    // The window opens after 2 s and the checks run a second apart.
    EXPECT_GE(seconds, 2.0);
    // The upper bound leaves room for several one-second checks after the 2 s delay on a slow
    // machine.
    EXPECT_LT(seconds, 10.0);
    EXPECT_TRUE(current_game_window().has_value());
}

TEST(RunGameLauncher, AGameAlreadyUpNeedsNoLauncher) {
    GameProcessLock lock;
    XSession session;
    // With a delay of 0, a wrongly started launcher would bring up its game at once.
    StandInLauncher launcher(0);
    ScopedEnv env(kLauncherEnv, launcher.path.string());
    StandInGame game;
    StandInWindow window(game.pid());
    // The window must already be visible before the call, or run_game_launcher would go on to
    // start the launcher.
    ASSERT_TRUE(testing::wait_until([] { return current_game_window().has_value(); }));

    auto launched = run_game_launcher();
    ASSERT_TRUE(launched.ok()) << launched.error();
    // No args file means the script never ran.
    EXPECT_FALSE(fs::exists(launcher.args));
}

TEST(RunGameLauncher, AnswersTheErrorsOfAMissingLauncherAndAGameThatNeverShows) {
    GameProcessLock lock;
    XSession session(testing::XSessionOptions{.window_manager = false, .compositor = false});
    {
        // A relative path is refused before anything starts, with the same text that find_launcher
        // gives.
        ScopedEnv env(kLauncherEnv, "relative/Battle.net");
        EXPECT_EQ(run_game_launcher().error(), "未找到战网客户端，请先安装战网。");
    }
    TempDir dir;
    fs::path silent = dir.path() / "Battle.net";
    fs::path ran = dir.path() / "ran";
    // This launcher runs but never starts a game; it only leaves a marker file.
    write_text(silent, "#!/bin/sh\ntouch '" + ran.string() + "'\n");
    make_executable(silent);
    ScopedEnv env(kLauncherEnv, silent.string());
    // A LaunchWait of {2, 100 ms} is passed in place of the default wait used above.
    auto launched = run_game_launcher(LaunchWait{2, std::chrono::milliseconds(100)});
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error(), "未检测到炉石启动。请确认战网已打开，并完成登录、安装或更新后重试。");
    // Polled rather than checked once, since the script may not have run yet when the call
    // returns.
    EXPECT_TRUE(testing::wait_until([&] { return fs::exists(ran); }));
}

}  // namespace
}  // namespace tarnwick::game
