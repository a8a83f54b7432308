/*
 * Tests for ensure_hearthstone_log_config and log_config_path. Each test builds a temporary HOME
 * through ConfigHome, runs the function, then checks the file's bytes, the console lines captured
 * by ConsoleCapture, and the error text. The expected file contents are built from the three
 * section constants below. Together the tests cover first creation, appending only the sections
 * that are missing, failures that leave files untouched, non-regular files, and the override
 * variable.
 */
#include "tracker/log_watcher/log_config.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "tracker/console_capture.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::ConsoleLine;
using testing::ScopedEnv;
using testing::TempDir;

// Each section begins with a newline. That ends the line before it, so after text that already
// ends in "\n" an appended section is preceded by a blank line.
const std::string kPower =
    "\n[Power]\nLogLevel=1\nFilePrinting=True\nConsolePrinting=False\nScreenPrinting=False\nVerbose=True\n";
const std::string kDecks =
    "\n[Decks]\nLogLevel=1\nFilePrinting=True\nConsolePrinting=False\nScreenPrinting=False\nVerbose=False\n";
const std::string kLoadingScreen =
    "\n[LoadingScreen]\nLogLevel=1\nFilePrinting=True\nConsolePrinting=False\nScreenPrinting=False\nVerbose="
    "False\n";

// Members initialize in declaration order, so home must come before home_env, which reads
// home.path(). Unsetting the override makes the function use the default path under HOME, which
// config repeats.
struct ConfigHome {
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv override_env{kLogConfigEnv, std::nullopt};
    fs::path config = home.path() / "Library" / "Preferences" / "Blizzard" / "Hearthstone" / "log.config";
};

// The sizes pin the constants down byte for byte. For example, kPower is 1 + 8 + 11 + 18 + 22 + 21
// + 13 = 94 bytes.
TEST(LogConfig, SectionTextsAreByteExact) {
    EXPECT_EQ(kPower.size(), 94u);
    EXPECT_EQ(kDecks.size(), 95u);
    EXPECT_EQ(kLoadingScreen.size(), 103u);
}

TEST(LogConfig, CreatesTheFileOnceWithFoldersAndChangesNothingAfter) {
    ConfigHome home;
    ConsoleCapture console;
    auto first = ensure_hearthstone_log_config();
    ASSERT_TRUE(first.ok()) << first.error();
    // The value held in the result is true when the file was created by this call.
    EXPECT_TRUE(*first);
    EXPECT_EQ(testing::read_text(home.config),
              "; Tarnwick Auto-Generated Hearthstone Log Configuration" + kPower + kDecks + kLoadingScreen);
    // The console writes the line end itself; a message that carried one
    // printed an empty line after it.
    const std::vector<ConsoleLine> created = {
        {Stream::Out, "[EnvSetup] Created Hearthstone log.config at " + home.config.string()}};
    EXPECT_EQ(console.take(), created);

    // The write time is taken before the second call so the test can show that call rewrote
    // nothing.
    auto before = fs::last_write_time(home.config);
    auto second = ensure_hearthstone_log_config();
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(console.take().empty());
    EXPECT_EQ(fs::last_write_time(home.config), before);
    // Nothing but log.config is left in the folder (no temporary sibling).
    EXPECT_EQ(std::distance(fs::directory_iterator(home.config.parent_path()), fs::directory_iterator()), 1);
}

TEST(LogConfig, AppendsOnlyTheMissingSections) {
    struct Case {
        const char* name;
        std::string existing;
        std::string expected;
    };
    const std::string own_power = "[Power]\nLogLevel=1\nVerbose=False\n";
    // A section counts as present when its bracketed name appears anywhere in the text, even
    // inside a comment, and the match is case-sensitive. Missing sections are appended in Power,
    // Decks, LoadingScreen order, and an existing empty file gets no header line.
    const Case cases[] = {
        {"only Power, its own settings kept", own_power, own_power + kDecks + kLoadingScreen},
        {"a section named in a comment counts", "; [LoadingScreen] later\n[Decks]\n",
         "; [LoadingScreen] later\n[Decks]\n" + kPower},
        {"empty file", "", kPower + kDecks + kLoadingScreen},
        {"case matters", "[power]\n", "[power]\n" + kPower + kDecks + kLoadingScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh ConfigHome per case keeps each case's folder and environment apart.
        ConfigHome home;
        fs::create_directories(home.config.parent_path());
        testing::write_text(home.config, c.existing);
        ConsoleCapture console;
        auto result = ensure_hearthstone_log_config();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(testing::read_text(home.config), c.expected);
        const std::vector<ConsoleLine> updated = {
            {Stream::Out, "[EnvSetup] Updated Hearthstone log.config at " + home.config.string()}};
        EXPECT_EQ(console.take(), updated);
    }
}

TEST(LogConfig, FailuresAnswerTheirTextAndLeaveFilesAlone) {
    {
        SCOPED_TRACE("no HOME");
        // With both HOME and the override unset, no path can be resolved, so both functions report
        // failure.
        ScopedEnv home("HOME", std::nullopt);
        ScopedEnv override_env(kLogConfigEnv, std::nullopt);
        auto result = ensure_hearthstone_log_config();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "无法获取系统配置路径");
        EXPECT_FALSE(log_config_path().has_value());
    }
    {
        SCOPED_TRACE("not UTF-8");
        ConfigHome home;
        fs::create_directories(home.config.parent_path());
        // The lone 0xE9 byte is not valid UTF-8, so the file must be refused and left byte for
        // byte as written.
        const std::string latin1 = "; r\xe9glages\n[Power]\n";
        testing::write_text(home.config, latin1);
        ConsoleCapture console;
        auto result = ensure_hearthstone_log_config();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(),
                  "log.config at " + home.config.string() + " is not valid UTF-8 text; left unchanged");
        EXPECT_EQ(testing::read_text(home.config), latin1);
        EXPECT_TRUE(console.take().empty());
    }
    {
        SCOPED_TRACE("folder cannot be made");
        ConfigHome home;
        fs::create_directories(home.home.path() / "Library" / "Preferences");
        // A plain file where the Blizzard folder belongs makes folder creation fail with the OS
        // error text, and nothing is printed.
        testing::write_text(home.home.path() / "Library" / "Preferences" / "Blizzard", "a file\n");
        ConsoleCapture console;
        auto result = ensure_hearthstone_log_config();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Not a directory (os error 20)");
        EXPECT_TRUE(console.take().empty());
    }
}

TEST(LogConfig, AFifoADeviceOrAHugeFileIsRefusedAndLeftAlone) {
    ConfigHome home;
    fs::create_directories(home.config.parent_path());
    const std::string where = "log.config at " + home.config.string() + " could not be read (";
    {
        testing::HostileFifo fifo(home.config);
        auto result = ensure_hearthstone_log_config();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), where + "not a regular file); left unchanged");
        EXPECT_TRUE(fs::is_fifo(home.config));
    }
    // Each case puts its own kind of entry at the path, so the previous one is removed first.
    fs::remove(home.config);
    testing::link_to_dev_zero(home.config);
    EXPECT_EQ(ensure_hearthstone_log_config().error(), where + "not a regular file); left unchanged");
    // The link itself is still there, so the function replaced nothing at the path.
    EXPECT_TRUE(fs::is_symlink(home.config));
    fs::remove(home.config);
    // A sparse file one byte over the limit reaches the size check without writing a whole
    // mebibyte.
    testing::make_sparse_file(home.config, kMaxLogConfigBytes + 1);
    EXPECT_EQ(ensure_hearthstone_log_config().error(),
              where + "larger than the limit of 1 MiB); left unchanged");
    EXPECT_EQ(fs::file_size(home.config), kMaxLogConfigBytes + 1);
}

TEST(LogConfig, EnvironmentNamesTheFileForWinePlayers) {
    ConfigHome home;
    fs::path wine_config = home.home.path() / "prefix" / "Hearthstone" / "log.config";
    // The override variable names the file directly, so the default location under HOME stays
    // absent.
    ScopedEnv override_env(kLogConfigEnv, wine_config.string());
    EXPECT_EQ(log_config_path(), wine_config);
    ASSERT_TRUE(ensure_hearthstone_log_config().ok());
    EXPECT_TRUE(fs::exists(wine_config));
    EXPECT_FALSE(fs::exists(home.config));
}

}  // namespace
}  // namespace tarnwick::tracker
