// The telemetry client id: telemetry-client-id.txt in the data directory,
// made once with a random id and read back unchanged ever after. It names this
// installation in deck and match reports, becomes a new usage queue's
// installation id, and is part of every match record's telemetry id.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tarnwick::telemetry {

inline constexpr const char* kClientIdFileName = "telemetry-client-id.txt";
// Our ids are 32 bytes; a file far larger than any id is not one.
inline constexpr size_t kMaxClientIdBytes = 4 * 1024;

// The caller must hold data_file_lock(); this takes no lock itself (the match
// writer calls it while it already holds the lock).
// An existing file is returned exactly as stored (not trimmed, not checked),
// as long as it is valid UTF-8. A missing file gets a fresh id of 32
// lower-case hexadecimal digits (no line break) from the operating system's
// random source, written through the atomic write so a crash can never leave
// a torn id behind for later launches to keep.
Result<std::string> read_or_create_client_id();

// Same, in the data directory given (the form above uses data_dir()).
Result<std::string> read_or_create_client_id_in(const std::filesystem::path& folder);

// Takes data_file_lock() around read_or_create_client_id().
Result<std::string> get_telemetry_client_id();

}  // namespace tarnwick::telemetry
