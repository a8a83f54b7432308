/*
 * Replays stored Power.log files to rebuild past matches. import_all_power_logs walks each
 * candidate log folder: first its session folders in name order, then its loose Power.log.
 * import_power_log reads each file in 8 KiB chunks, reassembles the lines and hands them to an
 * ImportReader. The reader advances a ReplayClock from line time stamps and buffers one game's
 * lines from CREATE_GAME to a completion line. replay_game then runs those lines through a fresh
 * parser and GameState, and the resulting MatchRecord, dated by the clock, goes to the save
 * callback.
 */
#include "tracker/log_watcher/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "shell/event_names.hpp"
#include "tracker/log_watcher/power_log.hpp"
#include "tracker/matches/finalize.hpp"
#include "tracker/matches/match_store.hpp"
#include "tracker/parser/parser.hpp"
#include "tracker/state/game_state.hpp"

namespace tarnwick::tracker {

namespace {

constexpr std::string_view kSessionPrefix = "Hearthstone_";
constexpr std::string_view kPowerLogName = "Power.log";
constexpr size_t kReadBufferBytes = 8192;
// A line longer than this is no log line the parser could use; it is dropped
// rather than held (the game writes lines of a few hundred bytes).
constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;
constexpr uint32_t kHalfDaySeconds = kSecondsPerDay / 2;

// The file's own clock: the session folder's date-time, moved forward by the
// time stamps of the lines as the game goes on, across midnight.
struct ReplayClock {
    LocalDateTime now;

    // Only a line whose first blank-separated piece is exactly "D", and whose second piece parses
    // as a log time, moves the clock. The date can roll only while the clock reads noon or later.
    // Example: at 23:59:50, a line stamped 00:00:05 is earlier than 11:59:50, so the date advances
    // a day. At 13:00, a line stamped 12:30 only sets the time.
    void observe(std::string_view line) {
        std::string_view rest = line;
        // Returns the next run of non-blank characters and consumes it from rest; it returns an
        // empty view once only blanks remain.
        auto next_piece = [&rest]() -> std::string_view {
            size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos) return {};
            rest.remove_prefix(start);
            size_t end = rest.find_first_of(" \t");
            std::string_view piece = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
            return piece;
        };
        if (next_piece() != "D") return;
        auto time = parse_log_time(next_piece());
        if (!time) return;
        // Earlier than twelve hours before the clock: midnight has passed.
        if (now.time.seconds >= kHalfDaySeconds &&
            *time < LogTime{now.time.seconds - kHalfDaySeconds, now.time.nanos})
            now.date += std::chrono::days(1);
        now.time = *time;
    }
};

// Lines of a game from its CREATE_GAME on; replayed when its end arrives.
struct GameBuffer {
    std::vector<std::string> lines;
    bool collecting = false;
};

// A CREATE_GAME line that also mentions PowerTaskList does not open a game buffer.
bool starts_game(std::string_view line) {
    return line.find("CREATE_GAME") != std::string_view::npos &&
           line.find("PowerTaskList") == std::string_view::npos;
}

bool ends_game(std::string_view line) {
    return line.find("tag=STATE value=COMPLETE") != std::string_view::npos ||
           line.find("tag=STEP value=FINAL_GAMEOVER") != std::string_view::npos;
}

// Each game gets a fresh parser and state, so nothing carries over between imported games. A game
// that reached a result without being finalized during parsing is finalized here. The answer is
// whatever pending_match holds, possibly nothing.
std::optional<MatchRecord> replay_game(const std::vector<std::string>& lines, const std::string& log_path) {
    set_match_closer(finalize_match);
    PowerParser parser;
    GameState state = new_game_state();
    state.log_path = log_path;
    reset_for_new_game(state);
    for (const std::string& line : lines) (void)parse_line(parser, line, state);
    if (state.result && !state.match_finalized) finalize_match(state);
    state.in_match = false;
    std::optional<MatchRecord> record = std::move(state.pending_match);
    state.pending_match.reset();
    return record;
}

class ImportReader {
public:
    ImportReader(std::string log_path, std::optional<LocalDateTime> start, const SaveImportedMatch& save)
        : log_path_(std::move(log_path)), save_(save) {
        if (start) clock_ = ReplayClock{*start};
    }

    void take_line(std::string_view line) {
        // Stripping a trailing carriage return lets CRLF files match like LF ones. A line that is
        // not valid UTF-8 is dropped before it can move the clock or enter a game.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_valid_utf8(line.data(), line.size())) return;
        if (clock_) clock_->observe(line);

        // A new CREATE_GAME discards any game still buffered without an end. Lines before the
        // first CREATE_GAME, or between games, are ignored.
        if (starts_game(line)) {
            game_.lines.clear();
        } else if (!game_.collecting) {
            return;
        }
        game_.lines.emplace_back(line);
        if (!ends_game(line)) {
            game_.collecting = true;
            return;
        }
        std::optional<MatchRecord> record = replay_game(game_.lines, log_path_);
        // The buffer is cleared whether or not a record came out, so a game's lines are held only
        // until its end line.
        game_ = GameBuffer{};
        if (!record) return;
        // created_at becomes the clock's reading at the end line, with a pre-epoch instant clamped
        // to 0. Without a session start, or when the local time cannot be converted, the record
        // keeps the time the replay gave it.
        if (clock_) {
            if (auto instant = local_to_unix_seconds(clock_->now))
                record->created_at = static_cast<uint64_t>(std::max<int64_t>(*instant, 0));
        }
        save_(std::move(*record));
    }

private:
    std::string log_path_;
    // The callback is held by reference, so it must outlive the reader; import_power_log keeps
    // both on its own stack.
    const SaveImportedMatch& save_;
    std::optional<ReplayClock> clock_;
    GameBuffer game_;
};

// Opens a regular file without ever blocking on it (a FIFO or device in the
// log folder is not a log).
int open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps open from waiting on a FIFO. The fstat check then rejects anything that is
    // not a regular file and closes its descriptor.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<LocalDateTime> session_start_of(const std::filesystem::path& power_log) {
    // The session name is taken from the log's parent folder. A name that is not UTF-8 or lacks
    // the prefix yields no start time.
    const std::string folder = power_log.parent_path().filename().string();
    if (!is_valid_utf8(folder.data(), folder.size()) || !folder.starts_with(kSessionPrefix))
        return std::nullopt;
    return parse_session_dir_time(std::string_view(folder).substr(kSessionPrefix.size()));
}

void import_power_log(const std::filesystem::path& power_log, const SaveImportedMatch& save) {
    int fd = open_regular_file(power_log);
    if (fd < 0) return;
    ImportReader reader(path_text_lossy(power_log), session_start_of(power_log), save);

    std::vector<char> buffer(kReadBufferBytes);
    std::string partial;
    bool dropping_long_line = false;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // A read error ends this file's replay; the game in progress is lost
        // as at the end of the file.
        if (got <= 0) break;
        std::string_view chunk(buffer.data(), static_cast<size_t>(got));
        while (!chunk.empty()) {
            size_t end = chunk.find('\n');
            std::string_view piece = chunk.substr(0, end);
            if (!dropping_long_line) {
                // Once partial plus the next piece would pass 16 MiB, the text gathered so far is
                // discarded and everything up to the next newline is skipped. The flag clears at
                // that newline, so the following line starts clean.
                if (partial.size() + piece.size() > kMaxLineBytes) {
                    partial.clear();
                    dropping_long_line = true;
                } else {
                    partial.append(piece);
                }
            }
            // When no newline remains in the chunk, the piece stays in partial and joins the next
            // read; this is how a line split across two 8 KiB reads is rebuilt.
            if (end == std::string_view::npos) break;
            if (!dropping_long_line) reader.take_line(partial);
            partial.clear();
            dropping_long_line = false;
            chunk.remove_prefix(end + 1);
        }
    }
    // A final line without a trailing newline is still handed over, so a completion line at end of
    // file still closes its game.
    if (!partial.empty() && !dropping_long_line) reader.take_line(partial);
    ::close(fd);
}

void import_all_power_logs(const SaveImportedMatch& save) {
    namespace fs = std::filesystem;
    for (const fs::path& folder : candidate_log_dirs()) {
        std::error_code error;
        if (!fs::is_directory(folder, error)) continue;
        std::vector<fs::path> sessions = list_session_dirs(folder);
        // Session names carry zero-padded date-time fields, so byte order of the names is oldest
        // first, and games are saved in the order they were played.
        std::stable_sort(sessions.begin(), sessions.end(), [](const fs::path& a, const fs::path& b) {
            return a.filename().native() < b.filename().native();
        });
        for (const fs::path& session : sessions) {
            fs::path log = session / kPowerLogName;
            // The error code is not checked here, so a path whose existence cannot be determined
            // is simply skipped.
            if (fs::exists(log, error)) import_power_log(log, save);
        }
        fs::path loose = folder / kPowerLogName;
        if (fs::exists(loose, error)) import_power_log(loose, save);
    }
}

void import_match_history(const shell::AppHandle& app) {
    // A failed save loses nothing already stored; the next game goes on.
    import_all_power_logs([](MatchRecord record) { (void)save_match(std::move(record)); });
    shell::emit_best_effort(app, events::kDashboardRefresh);
}

}  // namespace tarnwick::tracker
