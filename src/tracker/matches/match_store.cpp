#include "tracker/matches/match_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/atomic_write.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "base/digest.hpp"
#include "base/file_read.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "card_data/store.hpp"
#include "telemetry/client_id.hpp"

namespace tarnwick::tracker {
namespace {

namespace fs = std::filesystem;

Error os_error(int err) { return make_error(os_error_text(err)); }

// An exclusive advisory lock on the sibling lock file, held for one
// read-modify-write. The data-file mutex serialises the threads of this
// process; this serialises separate processes sharing the data directory.
// The lock file itself is never removed, so every process locks the same
// inode.
class HistoryFileLock {
public:
    static Result<HistoryFileLock> acquire(const fs::path& folder) {
        const fs::path path = folder / kMatchesLockFileName;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return os_error(errno);
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return os_error(err);
        }
        return HistoryFileLock(fd);
    }

    HistoryFileLock(HistoryFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HistoryFileLock& operator=(HistoryFileLock&&) = delete;
    ~HistoryFileLock() {
        // Closing the last descriptor releases the lock.
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit HistoryFileLock(int fd) : fd_(fd) {}
    int fd_;
};

enum class LoadStatus { Loaded, Missing, ReadFailed, Unparsable };

struct Loaded {
    LoadStatus status = LoadStatus::Missing;
    std::vector<MatchRecord> records;
    std::string problem;  // why the file could not be used
};

Loaded load_history(const fs::path& path) {
    Loaded loaded;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return loaded;
    FileContent text = read_file_content(path, kMaxMatchHistoryBytes);
    if (!text.ok()) {
        // A FIFO, a device or an oversized file is no history we wrote: it
        // is kept aside like a corrupt one. An error of the system may pass,
        // so that file stays where it is.
        loaded.status =
            text.failure == FileReadFailure::System ? LoadStatus::ReadFailed : LoadStatus::Unparsable;
        loaded.problem = std::move(text.error);
        return loaded;
    }
    if (!is_valid_utf8(text.bytes.data(), text.bytes.size())) {
        loaded.status = LoadStatus::Unparsable;
        loaded.problem = "the file is not valid UTF-8";
        return loaded;
    }
    auto records = read_match_records(text.bytes);
    if (!records.ok()) {
        loaded.status = LoadStatus::Unparsable;
        loaded.problem = records.error();
        return loaded;
    }
    loaded.status = LoadStatus::Loaded;
    loaded.records = std::move(*records);
    return loaded;
}

// Moves an unreadable history to "matches.json.corrupt-<unix seconds>" (with
// "-2", "-3", ... when that name is taken) and answers the new path. A hard
// link claims the new name only if it is free, so an earlier kept copy is
// never replaced.
Result<fs::path> move_history_aside(const fs::path& path) {
    const std::string base =
        path.string() + ".corrupt-" + std::to_string(std::max<int64_t>(0, unix_time_seconds()));
    for (int attempt = 1;; ++attempt) {
        fs::path candidate = attempt == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
        if (::link(path.c_str(), candidate.c_str()) == 0) {
            ::unlink(path.c_str());
            return candidate;
        }
        if (errno == EEXIST) continue;
        // File systems without hard links: rename after checking that the
        // name is free (only this process's locked writer renames here).
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0) continue;
        if (::rename(path.c_str(), candidate.c_str()) != 0) return os_error(errno);
        return candidate;
    }
}

// Temporaries of the atomic write ("matches.<pid>-<n>.json.tmp") stay behind
// only when a writer died mid-save; while the history lock is held no other
// writer can be using one, so they are removed.
void remove_stale_temporaries(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("matches.") && name.ends_with(".json.tmp")) fs::remove(it->path(), ec);
    }
}

Result<void> write_history(const fs::path& path, const std::vector<MatchRecord>& records) {
    return write_file_atomically(path, write_match_records(records));
}

bool same_mulligan(const std::vector<MulliganRecordItem>& a, const std::vector<MulliganRecordItem>& b) {
    return a == b;  // card_id and is_kept are the only fields
}

bool same_deck_cards(const std::vector<MatchDeckCard>& a, const std::vector<MatchDeckCard>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].card_id != b[i].card_id || a[i].count != b[i].count) return false;
    }
    return true;
}

// Merges a later sighting R of a stored match into S; answers whether S
// changed. Any change to what a report carries clears `synced`, so the
// backfill reports the match again.
bool merge_into(MatchRecord& s, const MatchRecord& r) {
    bool changed = false;
    if (!r.match_type.empty() && r.match_type != "GT_UNKNOWN" && r.match_type != s.match_type) {
        s.match_type = r.match_type;
        s.synced = false;
        changed = true;
    }
    if (r.created_at < s.created_at) {
        s.created_at = r.created_at;
        s.synced = false;
        changed = true;
    }
    if (s.id != r.id) {
        // Found through the legacy id: the match keeps being reported under
        // the id it had.
        s.telemetry_id = s.id;
        s.id = r.id;
        changed = true;
    }
    if (!r.deck_cards.empty() && (s.deck_cards.empty() || (!s.deck_complete && r.deck_complete))) {
        s.deck_cards = r.deck_cards;
        s.deck_complete = r.deck_complete;
        s.synced = false;
        changed = true;
    }
    if (!s.deck_name && r.deck_name) {
        s.deck_name = r.deck_name;
        s.synced = false;
        changed = true;
    }
    if (!r.mulligan_cards.empty()) {
        bool all_kept = std::all_of(s.mulligan_cards.begin(), s.mulligan_cards.end(),
                                    [](const MulliganRecordItem& item) { return item.is_kept; });
        if (s.mulligan_cards.empty() || all_kept || !same_mulligan(s.mulligan_cards, r.mulligan_cards)) {
            s.mulligan_cards = r.mulligan_cards;
            s.synced = false;
            changed = true;
        }
    }
    return changed;
}

}  // namespace

Result<void> save_match_in(const fs::path& folder, MatchRecord record) {
    std::lock_guard process_lock(data_file_lock());
    HistoryFileLock file_lock = TRY(HistoryFileLock::acquire(folder));
    const fs::path path = folder / kMatchesFileName;
    remove_stale_temporaries(folder);

    Loaded loaded = load_history(path);
    switch (loaded.status) {
        case LoadStatus::Loaded:
        case LoadStatus::Missing:
            break;
        case LoadStatus::ReadFailed:
            // The content may be fine; leave it where it is and write nothing.
            return make_error(loaded.problem);
        case LoadStatus::Unparsable: {
            fs::path kept = TRY(move_history_aside(path));
            console_err("[Tracker] matches.json could not be read (" + loaded.problem + "); kept it as " +
                        kept.filename().string() + " and started a new match history");
            break;
        }
    }
    std::vector<MatchRecord>& records = loaded.records;

    auto found = std::find_if(records.begin(), records.end(), [&](const MatchRecord& s) {
        return s.id == record.id || (record.legacy_id && !s.telemetry_id && s.id == *record.legacy_id);
    });
    if (found != records.end()) {
        if (!merge_into(*found, record)) return success();
        return write_history(path, records);
    }

    if (!record.telemetry_id) {
        // A match is stored even when the client id cannot be had: its
        // telemetry id is then made with the client id left empty, and the
        // client id file stays as it is.
        auto client_id = telemetry::read_or_create_client_id_in(folder);
        if (!client_id.ok())
            console_err("[Tracker] The client id could not be read (" + client_id.error() +
                        "); the match's telemetry id is made without it");
        const std::string client = client_id.ok() ? *client_id : std::string();
        record.telemetry_id =
            "m_" + sha256_hex(client + "|" + record.id + "|" + std::to_string(record.created_at));
    }
    records.insert(records.begin(), std::move(record));
    if (records.size() > kMaxStoredMatches) records.resize(kMaxStoredMatches);
    return write_history(path, records);
}

std::vector<MatchRecord> list_matches_in(const fs::path& folder, std::optional<uint64_t> limit) {
    Loaded loaded;
    {
        std::lock_guard process_lock(data_file_lock());
        loaded = load_history(folder / kMatchesFileName);
    }
    std::vector<MatchRecord>& records = loaded.records;
    const uint64_t keep = limit.value_or(kDefaultMatchListLimit);
    if (records.size() > keep) records.resize(static_cast<size_t>(keep));
    if (records.empty()) return records;

    // The stored names are those of the card data at the time of the match;
    // the list shows the names of the card data in force.
    std::shared_ptr<const card_data::CardDataState> cards = card_data::current_card_data();
    for (MatchRecord& record : records) {
        for (MatchDeckCard& card : record.deck_cards) {
            auto meta = cards->metadata->find(card.card_id);
            if (meta == cards->metadata->end()) continue;
            card.name = meta->second.name;
            card.name_en = meta->second.english_name;
        }
    }
    return records;
}

void update_stored_match_in(const fs::path& folder, const MatchRecord& reported) {
    std::lock_guard process_lock(data_file_lock());
    auto file_lock = HistoryFileLock::acquire(folder);
    if (!file_lock.ok()) return;
    const fs::path path = folder / kMatchesFileName;
    Loaded loaded = load_history(path);
    if (loaded.status != LoadStatus::Loaded) return;

    for (MatchRecord& stored : loaded.records) {
        bool same = stored.id == reported.id && stored.created_at == reported.created_at &&
                    stored.match_type == reported.match_type &&
                    stored.deck_complete == reported.deck_complete &&
                    stored.deck_name == reported.deck_name &&
                    same_deck_cards(stored.deck_cards, reported.deck_cards) &&
                    same_mulligan(stored.mulligan_cards, reported.mulligan_cards);
        bool marked = stored.synced && stored.telemetry_version >= kReportedTelemetryVersion;
        if (!same || marked) continue;
        stored.synced = true;
        stored.telemetry_version = kReportedTelemetryVersion;
        (void)write_history(path, loaded.records);
        return;
    }
}

void clear_matches_in(const fs::path& folder) {
    std::lock_guard process_lock(data_file_lock());
    // Deleting is a single step, so without the file lock (a data directory
    // that cannot hold it) the deletion still goes ahead.
    auto file_lock = HistoryFileLock::acquire(folder);
    std::error_code ignored;
    fs::remove(folder / kMatchesFileName, ignored);
}

Result<void> save_match(MatchRecord record) { return save_match_in(data_dir(), std::move(record)); }
std::vector<MatchRecord> list_matches(std::optional<uint64_t> limit) {
    return list_matches_in(data_dir(), limit);
}
void update_stored_match(const MatchRecord& reported) { update_stored_match_in(data_dir(), reported); }
void clear_matches() { clear_matches_in(data_dir()); }

}  // namespace tarnwick::tracker
