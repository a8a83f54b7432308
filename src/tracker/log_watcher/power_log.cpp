#include "tracker/log_watcher/power_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/console.hpp"
#include "base/file_read.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace tarnwick::tracker {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionPrefix = "Hearthstone_";
constexpr std::string_view kCreateGame = "CREATE_GAME";
constexpr std::string_view kPowerTaskList = "PowerTaskList";

// "Exists" means the file system can report its metadata.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

// One pass over a buffer fill: the offsets of its '\n' bytes, and whether
// the whole fill is plain ASCII (then every line in it is valid UTF-8).
// Sixty-four bytes at a time where the target has SSE2; a plain loop elsewhere.
size_t find_line_ends(const char* data, size_t size, uint16_t* ends, bool& ascii) {
    size_t count = 0;
    size_t i = 0;
    uint8_t high_bits = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    __m128i high = _mm_setzero_si128();
    auto newline_bits = [&](__m128i block) {
        return static_cast<uint64_t>(
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline))));
    };
    for (; i + 64 <= size; i += 64) {
        const auto* at = reinterpret_cast<const __m128i*>(data + i);
        __m128i b0 = _mm_loadu_si128(at);
        __m128i b1 = _mm_loadu_si128(at + 1);
        __m128i b2 = _mm_loadu_si128(at + 2);
        __m128i b3 = _mm_loadu_si128(at + 3);
        high = _mm_or_si128(high, _mm_or_si128(_mm_or_si128(b0, b1), _mm_or_si128(b2, b3)));
        uint64_t mask =
            newline_bits(b0) | (newline_bits(b1) << 16) | (newline_bits(b2) << 32) | (newline_bits(b3) << 48);
        // Most 64-byte blocks hold no or one line end: the first two slots
        // are written without a branch (ends has room for them), and only
        // a block with more line ends loops.
        constexpr uint64_t kStop = 1ull << 63;
        const uint64_t rest = mask & (mask - 1);
        ends[count] = static_cast<uint16_t>(i + static_cast<size_t>(__builtin_ctzll(mask | kStop)));
        ends[count + 1] = static_cast<uint16_t>(i + static_cast<size_t>(__builtin_ctzll(rest | kStop)));
        count += static_cast<size_t>(mask != 0) + static_cast<size_t>(rest != 0);
        for (uint64_t more = rest & (rest - 1); more != 0; more &= more - 1)
            ends[count++] = static_cast<uint16_t>(i + static_cast<size_t>(__builtin_ctzll(more)));
    }
    if (_mm_movemask_epi8(high) != 0) high_bits = 0x80;
#endif
    for (; i < size; ++i) {
        high_bits |= static_cast<uint8_t>(data[i]);
        if (data[i] == '\n') ends[count++] = static_cast<uint16_t>(i);
    }
    ascii = (high_bits & 0x80) == 0;
    return count;
}

// Most log lines are plain ASCII: test eight bytes at a time, and leave the
// full check to the first byte that is not.
bool line_is_utf8(std::string_view line) {
    size_t i = 0;
    const size_t n = line.size();
    while (i + 8 <= n) {
        uint64_t word;
        std::memcpy(&word, line.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
        i += 8;
    }
    return is_valid_utf8(line.data() + i, n - i);
}

// Reads exactly size bytes at offset; false on an error or an early end.
bool read_exactly(int fd, char* out, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<fs::path> candidate_log_dirs() {
    std::vector<fs::path> dirs;
    const char* extra = std::getenv(kExtraLogDirEnv);
    if (extra != nullptr && *extra != '\0') dirs.emplace_back(extra);
    dirs.emplace_back("/Applications/Hearthstone/Logs");
    const char* home = std::getenv("HOME");
    if (home != nullptr && is_valid_utf8(home, std::strlen(home))) {
        dirs.push_back(fs::path(home) / "Library" / "Logs" / "Unity");
        dirs.emplace_back("/Library/Logs/Unity");
    }
    return dirs;
}

std::vector<fs::path> list_session_dirs(const fs::path& folder) {
    std::vector<fs::path> sessions;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return sessions;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (!is_valid_utf8(name.data(), name.size())) continue;
        if (!std::string_view(name).starts_with(kSessionPrefix)) continue;
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || type_ec) continue;
        sessions.push_back(it->path());
    }
    return sessions;
}

std::optional<fs::path> find_power_log() {
    for (const fs::path& folder : candidate_log_dirs()) {
        if (!metadata_readable(folder)) continue;
        std::vector<fs::path> sessions = list_session_dirs(folder);
        if (!sessions.empty()) {
            // Session folders carry the date in their name, so the greatest
            // name is the newest session.
            const fs::path& newest =
                *std::max_element(sessions.begin(), sessions.end(), [](const fs::path& a, const fs::path& b) {
                    return a.filename().native() < b.filename().native();
                });
            fs::path log = newest / "Power.log";
            if (metadata_readable(log)) return log;
            return std::nullopt;
        }
        fs::path log = folder / "Power.log";
        if (metadata_readable(log)) return log;
    }
    return std::nullopt;
}

uint64_t find_start_offset(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    const auto size = static_cast<uint64_t>(st.st_size);
    const uint64_t window = std::min(size, kStartScanWindowBytes);
    const uint64_t base = size - window;
    std::string bytes(window, '\0');
    if (!read_exactly(fd, bytes.data(), window, base)) return 0;
    if (size <= 10) return 0;

    const std::string_view text(bytes);
    size_t search_from = text.size();
    for (;;) {
        size_t p = text.rfind(kCreateGame, search_from);
        if (p == std::string_view::npos) return 0;
        size_t newline = p == 0 ? std::string_view::npos : text.rfind('\n', p - 1);
        size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view head = text.substr(line_start, p + kCreateGame.size() - line_start);
        if (head.find(kPowerTaskList) == std::string_view::npos) return base + line_start;
        if (p == 0) return 0;
        search_from = p - 1;
    }
}

std::string path_text_lossy(const fs::path& path) { return utf8_lossy(path.native()); }

LogTail::LogTail() : buffer(kTailBufferBytes) {}

LogTail::~LogTail() { close(); }

void LogTail::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::string().swap(line);
    dropping_line = false;
    fingerprint.clear();
}

namespace {

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// The file's first bytes as they are now (fewer when the file is shorter).
std::string read_fingerprint(int fd, uint64_t size) {
    std::string bytes(static_cast<size_t>(std::min<uint64_t>(size, kFingerprintBytes)), '\0');
    if (!read_exactly(fd, bytes.data(), bytes.size(), 0)) return {};
    return bytes;
}

// Starts following an opened file at `start`.
void take_file(LogTail& tail, int fd, fs::path path, uint64_t start) {
    struct stat info {};
    (void)::fstat(fd, &info);
    tail.close();
    tail.fd = fd;
    tail.identity = identity_of(info);
    tail.path = std::move(path);
    tail.read_position = start;
    tail.file_offset = start;
    tail.fingerprint = read_fingerprint(fd, static_cast<uint64_t>(info.st_size));
}

void restart_from_zero(LogTail& tail, uint64_t size) {
    console_out("[Tracker] Detected log truncation from " + std::to_string(tail.file_offset) + " to " +
                std::to_string(size) + " bytes. Resetting offset to 0.");
    tail.read_position = 0;
    tail.file_offset = 0;
    std::string().swap(tail.line);
    tail.dropping_line = false;
    tail.fingerprint = read_fingerprint(tail.fd, size);
}

}  // namespace

TailCheck follow_replaced_log(LogTail& tail) {
    fs::path path = *tail.path;
    console_out("[Tracker] Switching to latest Power.log: " + path_text_lossy(path));
    auto opened = open_regular_file(path);
    if (!opened.ok()) {
        console_err("[Tracker] Failed to open Power.log: " + opened.error());
        // Forgetting the path makes the next tick look for the log again.
        tail.close();
        tail.path.reset();
        return TailCheck::NothingToRead;
    }
    take_file(tail, *opened, std::move(path), 0);
    return TailCheck::Switched;
}

TailCheck check_log_tail(LogTail& tail, bool run_discovery) {
    std::optional<fs::path> candidate = (run_discovery || !tail.path) ? find_power_log() : tail.path;
    if (!candidate) {
        if (tail.path) {
            tail.close();
            tail.path.reset();
        }
        return TailCheck::NothingToRead;
    }

    if (tail.path && *candidate == *tail.path) {
        if (tail.fd < 0) return TailCheck::NothingToRead;
        // The game (or a player) may have moved the file away and made a new
        // one at the path: the path's current file is the one to follow.
        struct stat at_path;
        if (::stat(candidate->c_str(), &at_path) == 0 && identity_of(at_path) != tail.identity)
            return TailCheck::Replaced;
        struct stat open_file;
        if (::fstat(tail.fd, &open_file) != 0) return TailCheck::Read;
        const auto size = static_cast<uint64_t>(open_file.st_size);
        // Shorter than what was read, or rewritten in place with other
        // first bytes (even when it has grown past the old offset since).
        bool rewritten = size < tail.file_offset;
        if (!rewritten && tail.fingerprint.size() < kFingerprintBytes) {
            std::string now = read_fingerprint(tail.fd, size);
            rewritten = now.compare(0, tail.fingerprint.size(), tail.fingerprint) != 0;
            if (!rewritten) tail.fingerprint = std::move(now);
        } else if (!rewritten) {
            rewritten = read_fingerprint(tail.fd, size) != tail.fingerprint;
        }
        if (rewritten) restart_from_zero(tail, size);
        return TailCheck::Read;
    }

    console_out("[Tracker] Switching to latest Power.log: " + path_text_lossy(*candidate));
    // A FIFO or a device at the path must not block the watcher.
    auto opened = open_regular_file(*candidate);
    if (!opened.ok()) {
        console_err("[Tracker] Failed to open Power.log: " + opened.error());
        // The followed path stays, so the next discovery tries the switch again.
        tail.close();
        return TailCheck::NothingToRead;
    }
    const int fd = *opened;
    take_file(tail, fd, std::move(*candidate), find_start_offset(fd));
    return TailCheck::Switched;
}

void read_complete_lines(LogTail& tail, const std::function<void(std::string_view)>& on_line) {
    if (tail.fd < 0) return;
    std::array<uint16_t, kTailBufferBytes + 2> ends;
    // Passing the cap is reported once per line, as it happens.
    auto start_dropping = [&tail] {
        console_err("[Tracker] Error reading line: line longer than " + std::to_string(tail.max_line_bytes) +
                    " bytes, skipped");
        std::string().swap(tail.line);
        tail.dropping_line = true;
    };
    for (;;) {
        ssize_t n =
            ::pread(tail.fd, tail.buffer.data(), tail.buffer.size(), static_cast<off_t>(tail.file_offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            console_err("[Tracker] Error reading line: " + os_error_text(errno));
            return;
        }
        if (n == 0) return;
        const uint64_t fill_start = tail.file_offset;
        tail.file_offset += static_cast<uint64_t>(n);
        const char* const data = tail.buffer.data();
        bool buffer_ascii = false;
        const size_t line_ends = find_line_ends(data, static_cast<size_t>(n), ends.data(), buffer_ascii);
        size_t start = 0;
        for (size_t k = 0; k < line_ends; ++k) {
            const size_t stop = size_t{ends[k]} + 1;
            std::string_view complete(data + start, stop - start);
            start = stop;
            tail.read_position = fill_start + stop;
            if (tail.dropping_line) {
                tail.dropping_line = false;
                continue;
            }
            if (tail.line.size() + complete.size() > tail.max_line_bytes) {
                start_dropping();
                tail.dropping_line = false;
                continue;
            }
            // A line carried over from the previous fill was not part of the
            // ASCII test; every line of an ASCII fill is valid as it stands.
            bool known_valid = buffer_ascii;
            if (!tail.line.empty()) {
                tail.line.append(complete);
                complete = tail.line;
                known_valid = false;
            }
            if (!known_valid && !line_is_utf8(complete)) {
                console_err("[Tracker] Error reading line: stream did not contain valid UTF-8");
            } else {
                on_line(complete);
            }
            tail.line.clear();
        }
        const std::string_view rest(data + start, static_cast<size_t>(n) - start);
        if (tail.dropping_line || rest.empty()) continue;
        if (tail.line.size() + rest.size() > tail.max_line_bytes)
            start_dropping();
        else
            tail.line.append(rest);
    }
}

}  // namespace tarnwick::tracker
