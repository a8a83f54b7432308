/*
 * Builds the dashboard's environment status from two checks. The log configuration, when a path is
 * given and exists, is read up to one MiB and counts as ready only when the read succeeds, the
 * bytes are valid UTF-8 and its "[Power]" sections keep verbose logging on. The install check
 * takes the first of two fixed application bundle paths that exists. The section scan works on the
 * raw text line by line, ignoring case only in keys and values, and the status becomes ordered
 * JSON with a null game path when no bundle was found.
 */
#include "game/environment.hpp"

#include <system_error>

#include "base/file_read.hpp"
#include "base/utf8.hpp"

namespace tarnwick::game {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPowerSection = "[Power]";
// The tracker keeps log.config within the same cap.
constexpr size_t kMaxLogConfigBytes = kMiB;
constexpr const char* kGameBundles[] = {
    "/Applications/Hearthstone/Hearthstone.app",
    "/Applications/Hearthstone.app",
};

std::string_view trim(std::string_view text) {
    // Newlines are not stripped because lines are already split at '\n', but '\r' is, so files
    // with CRLF line ends still match.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // ASCII-only lowercasing: bytes outside A–Z, including those of multibyte UTF-8
        // characters, are compared unchanged.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// True when the lines of the section that starts at `from` set Verbose to
// false. The section ends at the next line that opens another section.
bool section_turns_verbose_off(std::string_view text, size_t from) {
    // Starts at the newline after the header, so the header line is never read as a setting; a
    // header on the last line with no newline gives npos and false.
    size_t line_start = text.find('\n', from);
    while (line_start != std::string_view::npos) {
        ++line_start;
        size_t line_end = text.find('\n', line_start);
        std::string_view line = trim(text.substr(
            line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start));
        // Any header ends the section, another "[Power]" included; the caller checks that one
        // separately.
        if (line.starts_with("[")) return false;
        // Only the first '=' splits the line: "Verbose = false" matches, while "Verbose=False=1"
        // has the value "False=1" and does not.
        if (size_t eq = line.find('='); eq != std::string_view::npos) {
            if (equals_ignoring_case(trim(line.substr(0, eq)), "Verbose") &&
                equals_ignoring_case(trim(line.substr(eq + 1)), "False"))
                return true;
        }
        line_start = line_end;
    }
    return false;
}

bool path_exists(const fs::path& path) {
    // Any error from status counts as not existing; status follows symlinks, so a dangling link
    // also counts as absent.
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

}  // namespace

bool log_config_enables_power(std::string_view text) {
    size_t section = text.find(kPowerSection);
    if (section == std::string_view::npos) return false;
    // Every "[Power]" header counts: the game reads the last value it sees.
    for (size_t at = section; at != std::string_view::npos; at = text.find(kPowerSection, at + 1)) {
        if (section_turns_verbose_off(text, at)) return false;
    }
    return true;
}

EnvStatus hearthstone_env_status(const std::optional<fs::path>& log_config) {
    EnvStatus status;
    // Without a path the status keeps an empty path and stays not ready.
    if (log_config) {
        status.log_config_path = utf8_lossy(log_config->native());
        if (path_exists(*log_config)) {
            auto text = read_file(*log_config, kMaxLogConfigBytes);
            status.log_config_ready =
                text.ok() && is_valid_utf8(text->data(), text->size()) && log_config_enables_power(*text);
        }
    }
    // Checked in list order, so the first bundle that exists is reported even when both exist.
    for (const char* bundle : kGameBundles) {
        if (path_exists(bundle)) {
            status.game_installed = true;
            status.game_path = bundle;
            break;
        }
    }
    return status;
}

nlohmann::ordered_json env_status_json(const EnvStatus& status) {
    nlohmann::ordered_json out;
    out["log_config_ready"] = status.log_config_ready;
    out["log_config_path"] = status.log_config_path;
    out["game_installed"] = status.game_installed;
    // JSON null when no bundle was found, rather than an empty string.
    out["game_path"] =
        status.game_path ? nlohmann::ordered_json(*status.game_path) : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace tarnwick::game
