#include "tracker/log_watcher/log_config.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/console.hpp"
#include "base/file_read.hpp"
#include "base/utf8.hpp"

namespace tarnwick::tracker {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "; Tarnwick Auto-Generated Hearthstone Log Configuration";

struct Section {
    std::string_view header;
    std::string_view text;
};

constexpr Section kSections[] = {
    {"[Power]",
     "\n[Power]\nLogLevel=1\nFilePrinting=True\nConsolePrinting=False\nScreenPrinting=False\nVerbose=True\n"},
    {"[Decks]",
     "\n[Decks]\nLogLevel=1\nFilePrinting=True\nConsolePrinting=False\nScreenPrinting=False\nVerbose="
     "False\n"},
    {"[LoadingScreen]",
     "\n[LoadingScreen]\nLogLevel=1\nFilePrinting=True\nConsolePrinting=False\nScreenPrinting=False\nVerbose="
     "False\n"},
};

}  // namespace

std::optional<fs::path> log_config_path() {
    const char* configured = std::getenv(kLogConfigEnv);
    if (configured != nullptr && *configured != '\0') return fs::path(configured);
    const char* home = std::getenv("HOME");
    if (home == nullptr || !is_valid_utf8(home, std::strlen(home))) return std::nullopt;
    return fs::path(home) / "Library" / "Preferences" / "Blizzard" / "Hearthstone" / "log.config";
}

Result<bool> ensure_hearthstone_log_config() {
    std::optional<fs::path> path = log_config_path();
    if (!path) return make_error("无法获取系统配置路径");

    std::error_code ignored;
    if (path->has_parent_path()) fs::create_directories(path->parent_path(), ignored);

    // A file whose metadata cannot be read counts as missing; writing it
    // then answers the file system's own error.
    std::error_code status_ec;
    fs::file_status status = fs::status(*path, status_ec);
    if (status_ec || !fs::exists(status)) {
        std::string text(kHeader);
        for (const Section& section : kSections) text += section.text;
        TRY(write_file_atomically(*path, text));
        console_out("[EnvSetup] Created Hearthstone log.config at " + path->string());
        return true;
    }

    // A FIFO, a device or a huge file in its place is refused without
    // waiting on it or reading it into memory, and is left as it is.
    auto read = read_file(*path, kMaxLogConfigBytes);
    if (!read.ok())
        return make_error("log.config at " + path->string() + " could not be read (" + read.error() +
                          "); left unchanged");
    std::string text = std::move(read).value();
    // Rewriting a file we could not read as text would lose the player's own
    // settings, so such a file is left alone.
    if (!is_valid_utf8(text.data(), text.size()))
        return make_error("log.config at " + path->string() + " is not valid UTF-8 text; left unchanged");

    const size_t original_size = text.size();
    for (const Section& section : kSections)
        if (text.find(section.header) == std::string::npos) text += section.text;
    if (text.size() == original_size) return true;

    TRY(write_file_atomically(*path, text));
    console_out("[EnvSetup] Updated Hearthstone log.config at " + path->string());
    return true;
}

}  // namespace tarnwick::tracker
