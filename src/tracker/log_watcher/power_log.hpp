// Following the game's Power.log: finding the newest one among the game's log
// folders, opening it at the start of the last game it holds, handing out
// every complete line the game appends, and noticing when the file shrinks,
// is rewritten, is replaced at its path or a newer one appears. Everything
// here runs on the watcher thread.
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
// A line longer than this is dropped with one message; reading goes on after
// its end. Real lines are a few hundred bytes.
inline constexpr size_t kMaxLogLineBytes = 16 * 1024 * 1024;
// How much of the file's start is remembered to tell a rewritten file from
// the one that was read (as log shippers do).
inline constexpr size_t kFingerprintBytes = 1024;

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

// Which file a descriptor or path names.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The watcher's hold on one Power.log.
struct LogTail {
    LogTail();
    ~LogTail();
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    std::optional<std::filesystem::path> path;  // the followed path
    int fd = -1;                                // open read-only, or -1
    FileIdentity identity;                      // of the open file
    // Just past the last line handed out (or skipped): what the file has
    // given so far as whole lines.
    uint64_t read_position = 0;
    // Where the next read starts: past the bytes of `line`, which are kept
    // rather than read again.
    uint64_t file_offset = 0;
    std::vector<char> buffer;                  // the 8 KiB read buffer
    std::string line;                          // the start of a line whose end has not come yet
    bool dropping_line = false;                // the current line passed the cap: its bytes are skipped
    std::string fingerprint;                   // the file's first bytes, up to kFingerprintBytes
    size_t max_line_bytes = kMaxLogLineBytes;  // tests lower it

    void close();
};

enum class TailCheck {
    NothingToRead,  // no file, or an open failed
    Read,           // the same file as before: read its new lines
    Switched,       // a newly opened file: read from its start offset
    Replaced,       // another file now has the followed path: read what the
                    // old one still holds, then call follow_replaced_log
};

// Discovery (when asked for, or when nothing is followed yet), the switch to
// a newer file and the truncation test; prints the tail's console lines. The
// file counts as truncated when it is now shorter than what was read, or
// when its first bytes changed (rewritten in place past the old offset).
TailCheck check_log_tail(LogTail& tail, bool run_discovery);

// After TailCheck::Replaced: follows the file now at the path from its very
// start, with the switch message. Switched, or NothingToRead when it cannot
// be opened (discovery then tries again at the next tick).
TailCheck follow_replaced_log(LogTail& tail);

// Hands every complete line (with its line end) to on_line in file order,
// until the data written so far runs out. A line is complete at its '\n'.
// A complete line that is not valid UTF-8 is skipped whole with an error
// line, and so is a line longer than tail.max_line_bytes (one message as it
// passes the cap); reading goes on with the next line. The start of an
// unfinished line is kept for the next call.
void read_complete_lines(LogTail& tail, const std::function<void(std::string_view)>& on_line);

}  // namespace tarnwick::tracker
