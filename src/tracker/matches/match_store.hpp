// The match history: matches.json in the data directory, newest record first,
// at most 200 records. Every call reads the whole file under the data-file
// lock and every change replaces it whole; nothing is cached between calls.
//
// Nothing stored is ever lost on the way: the file is replaced through the
// atomic write (a crash leaves the old or the new history, never a torn one),
// a file that cannot be parsed is moved aside and kept before a new history
// starts, and an advisory lock on "matches.json.lock" keeps two copies of the
// program from interleaving their read-modify-writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "tracker/matches/match_record.hpp"

namespace tarnwick::tracker {

inline constexpr const char* kMatchesFileName = "matches.json";
inline constexpr const char* kMatchesLockFileName = "matches.json.lock";
inline constexpr size_t kMaxStoredMatches = 200;
// 200 records take well under a megabyte; a larger file is no history this
// program wrote and is kept aside like a corrupt one.
inline constexpr size_t kMaxMatchHistoryBytes = 64 * 1024 * 1024;
inline constexpr uint64_t kDefaultMatchListLimit = 20;
inline constexpr uint32_t kReportedTelemetryVersion = 4;

// Merges the record into the stored match it belongs to (same id, or the
// legacy id of a stored match not yet reported under another id) or inserts it
// first, dropping records beyond 200. Writes nothing when a merge changes
// nothing. A client id that cannot be read never stops the insert (its
// telemetry id is then made with an empty client id). Errors: the file
// system's.
Result<void> save_match(MatchRecord record);

// The first `limit` records (20 when absent), their deck-card names taken from
// the card data in force. A missing or unreadable file gives an empty list.
std::vector<MatchRecord> list_matches(std::optional<uint64_t> limit);

// Marks the stored copy of a reported match as synced at telemetry version 4;
// only a copy that still equals what was reported. Failures are silent.
void update_stored_match(const MatchRecord& reported);

// Deletes matches.json; a missing file or a failed deletion is not an error.
void clear_matches();

// The same operations on the data directory given; the forms above use
// data_dir(). The data-file lock is taken all the same.
Result<void> save_match_in(const std::filesystem::path& folder, MatchRecord record);
std::vector<MatchRecord> list_matches_in(const std::filesystem::path& folder, std::optional<uint64_t> limit);
void update_stored_match_in(const std::filesystem::path& folder, const MatchRecord& reported);
void clear_matches_in(const std::filesystem::path& folder);

}  // namespace tarnwick::tracker
