/*
 * Checks how a log configuration is judged ready and how the environment status reports it. The
 * first test feeds INI text straight to log_config_enables_power. The second writes files into a
 * temporary directory and reads them back through hearthstone_env_status and its JSON form.
 */
#include "game/environment.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tarnwick::game {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// A [Power] header must appear. Keys match regardless of case and surrounding spaces, and CRLF
// line endings are accepted. The last Power section's Verbose decides the result, and a Verbose
// under another section is ignored.
TEST(LogConfigEnablesPower, NeedsAPowerSectionThatKeepsVerboseOn) {
    struct Case {
        const char* name;
        std::string text;
        bool ready;
    };
    const Case cases[] = {
        {"written by the tracker", "[Power]\nLogLevel=1\nFilePrinting=True\nVerbose=True\n", true},
        {"no power section", "[Decks]\nVerbose=True\n", false},
        {"power without settings", "[Power]\n", true},
        {"verbose off", "[Power]\nLogLevel=1\nVerbose=False\n", false},
        {"verbose off, any case and spacing", "[Power]\r\n  verbose = FALSE \r\n", false},
        {"another section's verbose", "[Power]\nVerbose=True\n[Decks]\nVerbose=False\n", true},
        {"a second power section turns it off", "[Power]\nVerbose=True\n[Power]\nVerbose=False\n", false},
        {"header inside a comment line still counts", "; [Power]\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log_config_enables_power(c.text), c.ready);
    }
}

TEST(HearthstoneEnvStatus, ReportsTheLogConfigurationAndTheGameBundle) {
    TempDir home;
    fs::path config = home.path() / "log.config";
    using Json = nlohmann::ordered_json;

    // A missing file is not ready, but its path is still reported; game_path is null when no game
    // is found.
    auto status = env_status_json(hearthstone_env_status(config));
    EXPECT_EQ(status.dump(), Json({{"log_config_ready", false},
                                   {"log_config_path", config.string()},
                                   {"game_installed", false},
                                   {"game_path", nullptr}})
                                 .dump());

    write_text(config, "[Decks]\nVerbose=False\n");
    EXPECT_FALSE(hearthstone_env_status(config).log_config_ready);
    EXPECT_EQ(hearthstone_env_status(config).log_config_path, config.string());

    write_text(config, "[Power]\nLogLevel=1\nVerbose=True\n");
    EXPECT_TRUE(hearthstone_env_status(config).log_config_ready);

    // A byte that is invalid in UTF-8 makes the file not ready, even with Verbose on.
    write_text(config, "[Power]\nVerbose=True\n\xff\n");
    EXPECT_FALSE(hearthstone_env_status(config).log_config_ready) << "not UTF-8 text";

    // Path bytes that are not valid UTF-8 are reported with the replacement character EF BF BD.
    fs::path odd = home.path() / "odd\xff" / "log.config";
    EXPECT_EQ(hearthstone_env_status(odd).log_config_path,
              (home.path() / "odd\xEF\xBF\xBD" / "log.config").string());

    EnvStatus none = hearthstone_env_status(std::nullopt);
    EXPECT_EQ(none.log_config_path, "");
    EXPECT_FALSE(none.log_config_ready);
}

}  // namespace
}  // namespace tarnwick::game
