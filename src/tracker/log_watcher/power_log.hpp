// Following the game's Power.log: finding the newest one among the game's log
// folders, opening it at the start of the last game it holds, handing out
// every complete line the game appends, and noticing when the file shrinks or
// a newer one appears. Everything here runs on the watcher thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tracker {

// Environment variable naming one more log folder, searched before all the
// others; players running the game under Wine point it at the game's Logs
// folder inside the Wine prefix.
inline constexpr const char* kExtraLogDirEnv = "TARNWICK_HS_LOG_DIR";

inline constexpr size_t kTailBufferBytes = 8192;
inline constexpr uint64_t kStartScanWindowBytes = 10ull * 1024 * 1024;

// The folders that may hold the game's log session folders, in search order.
std::vector<std::filesystem::path> candidate_log_dirs();

// The session folders ("Hearthstone_..." directories, links followed) of one
// folder, in directory order; unreadable entries are skipped.
std::vector<std::filesystem::path> list_session_dirs(const std::filesystem::path& folder);

// The Power.log to follow: the newest session folder's, or a candidate
// folder's own when it has no session folder; none when nothing is found.
std::optional<std::filesystem::path> find_power_log();

// The offset of the line holding the last "CREATE_GAME" of the file's last
// 10 MiB that is not a PowerTaskList line; 0 when there is none or the file
// cannot be read.
uint64_t find_start_offset(int fd);

// A path as text, with bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The watcher's hold on one Power.log.
struct LogTail {
    LogTail();
    ~LogTail();
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    std::optional<std::filesystem::path> path;  // the followed path
    int fd = -1;                                // open read-only, or -1
    // Just past the last line handed out (or skipped as invalid): the next
    // read starts here, so a half-written line is read again whole later.
    uint64_t read_position = 0;
    std::vector<char> buffer;  // the 8 KiB read buffer
    std::string line;          // a line that spans two buffer fills

    void close();
};

enum class TailCheck {
    NothingToRead,  // no file, or an open failed
    Read,           // the same file as before: read its new lines
    Switched,       // a newly opened file: read from its start offset
};

// Discovery (when asked for, or when nothing is followed yet), the switch to
// a newer file and the truncation test; prints the tail's console lines.
TailCheck check_log_tail(LogTail& tail, bool run_discovery);

// Hands every complete line (with its line end) to on_line in file order,
// until the data written so far runs out. A line is complete at its '\n'.
// A complete line that is not valid UTF-8 is skipped whole with an error
// line, and reading stops for this tick.
void read_complete_lines(LogTail& tail, const std::function<void(std::string_view)>& on_line);

}  // namespace tarnwick::tracker
