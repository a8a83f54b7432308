/*
 * Works out a coarse scene code for the running game. detect_game_scene takes the first game
 * process id and asks ps for its elapsed time, which parse_elapsed_time turns into seconds. It
 * then derives the game's start time. newest_loading_screen_log picks the newest LoadingScreen.log
 * in the log folders written since that time. scene_from_loading_screen_log maps the last
 * "currMode=" value in that file to a scene code. Any failing step gives kSceneOther.
 */
#include "game/scene.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "game/process.hpp"

namespace tarnwick::game {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogName = "LoadingScreen.log";
constexpr std::string_view kModeMarker = "currMode=";
// LoadingScreen.log gains a few lines per scene change; a run never comes near this.
constexpr size_t kMaxLogBytes = 64 * kMiB;
constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint64_t kSecondsPerHour = 3600;
constexpr uint64_t kSecondsPerMinute = 60;
// A log written in the second the game started still belongs to this run.
constexpr uint64_t kStartMarginSeconds = 1;

// Rejects empty text and any non-digit, signs included. The bound is checked before each
// multiplication, so ten-digit numbers still pass, longer ones fail, and the value always fits in
// 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Elapsed times are far below this; a longer number is not one.
        if (value > UINT32_MAX) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// ps right-aligns the elapsed time and ends it with a newline, so both ends need trimming.
std::string_view trim(std::string_view text) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// A mode value ends at the first character that is not a letter, digit or underscore.
bool is_mode_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// When the game started: now minus its age and the one-second margin.
std::optional<fs::file_time_type> game_start_time(uint32_t pid) {
    // "etime=" gives the column an empty header, so ps prints only the elapsed time. This run has
    // no time-out.
    auto ps = run_program("ps", {"-p", std::to_string(pid), "-o", "etime="});
    if (!ps.ok() || ps->exit_status != 0) return std::nullopt;
    auto elapsed = parse_elapsed_time(trim(ps->standard_output));
    if (!elapsed) return std::nullopt;
    const auto now = std::chrono::system_clock::now();
    const auto age = std::chrono::seconds(*elapsed + kStartMarginSeconds);
    // Guards the subtraction against a clock set before the epoch.
    if (now.time_since_epoch() < age) return std::nullopt;
    // Converted to the file clock so it can be compared with last_write_time.
    return std::chrono::file_clock::from_sys(now - age);
}

}  // namespace

// Example: "1-02:03:04" gives 1 day plus pieces 02, 03 and 04, so 86400 + 7200 + 180 + 4 = 93784;
// "05:06" gives 306.
std::optional<uint64_t> parse_elapsed_time(std::string_view text) {
    uint64_t days = 0;
    // The text before the dash is the day count; an empty or non-numeric part fails through
    // parse_unsigned.
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        auto parsed = parse_unsigned(text.substr(0, dash));
        if (!parsed) return std::nullopt;
        days = *parsed;
        text.remove_prefix(dash + 1);
    }
    std::vector<std::string_view> pieces;
    // Splits on every colon; the piece after the last colon is the rest of the text. "12:" yields
    // an empty last piece, which then fails to parse.
    for (;;) {
        size_t colon = text.find(':');
        pieces.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (std::string_view piece : pieces) {
        auto parsed = parse_unsigned(piece);
        if (!parsed) return std::nullopt;
        numbers.push_back(*parsed);
    }
    // With two pieces there are no hours, and the pieces are minutes and seconds.
    uint64_t hours = numbers.size() == 3 ? numbers[0] : 0;
    uint64_t minutes = numbers[numbers.size() - 2];
    uint64_t seconds = numbers.back();
    return days * kSecondsPerDay + hours * kSecondsPerHour + minutes * kSecondsPerMinute + seconds;
}

// Exact, case-sensitive matches; any other value, the empty one included, is kSceneOther.
uint32_t scene_for_mode(std::string_view mode) {
    if (mode == "COLLECTIONMANAGER") return kSceneCollection;
    if (mode == "TOURNAMENT" || mode == "PVP_DUNGEON_RUN" || mode == "ADVENTURE") return kScenePlay;
    return kSceneOther;
}

// Walks the lines from the end of the text, so the first line holding the marker is the last one
// in the file, and the search stops there.
uint32_t scene_from_loading_screen_log(std::string_view text) {
    size_t end = text.size();
    for (;;) {
        // The line that ends at `end` (exclusive of its "\n").
        size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view line = text.substr(start, end - start);
        // Lines ending in CRLF keep their value free of the '\r'.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (size_t marker = line.find(kModeMarker); marker != std::string_view::npos) {
            std::string_view rest = line.substr(marker + kModeMarker.size());
            size_t length = 0;
            while (length < rest.size() && is_mode_char(rest[length])) ++length;
            return scene_for_mode(rest.substr(0, length));
        }
        if (newline == std::string_view::npos) break;
        end = newline;
    }
    return kSceneOther;
}

std::optional<fs::path> newest_loading_screen_log(std::span<const fs::path> log_dirs,
                                                  fs::file_time_type not_before) {
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (const fs::path& folder : log_dirs) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code type_ec;
            // A folder entry stands for the LoadingScreen.log inside it. If the type cannot be
            // read, the entry is treated as a file.
            fs::path candidate = it->is_directory(type_ec) ? it->path() / kLogName : it->path();
            if (candidate.filename() != kLogName) continue;
            std::error_code time_ec;
            auto modified = fs::last_write_time(candidate, time_ec);
            // Logs last written before this run started, and logs whose time cannot be read, are
            // skipped.
            if (time_ec || modified < not_before) continue;
            // The >= makes the one found last win between equal times.
            if (!newest || modified >= newest_time) {
                newest = candidate;
                newest_time = modified;
            }
        }
    }
    return newest;
}

uint32_t detect_game_scene(std::span<const fs::path> log_dirs) {
    // Only the first id is used to find the game's age.
    std::vector<uint32_t> pids = find_game_pids();
    if (pids.empty()) return kSceneOther;
    auto started = game_start_time(pids.front());
    if (!started) return kSceneOther;
    auto log = newest_loading_screen_log(log_dirs, *started);
    if (!log) return kSceneOther;
    auto text = read_file(*log, kMaxLogBytes);
    // A log that is unreadable, larger than the limit, or not valid UTF-8 gives kSceneOther.
    if (!text.ok() || !is_valid_utf8(text->data(), text->size())) return kSceneOther;
    return scene_from_loading_screen_log(*text);
}

}  // namespace tarnwick::game
