// The main program's side of the scanner helper tarnwick-scanner-mac: where
// its executable is, and one run of it with arguments, its output piped and a
// time-out. The hand-hover observer uses the lookup and keeps a long-lived
// child of its own; the collection load, the authorization command and the
// deck matcher use run_scanner_helper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::scanner_runner {

inline constexpr std::string_view kScannerHelperName = "tarnwick-scanner-mac";
// A path that replaces the development fallbacks of the lookup.
inline constexpr const char* kScannerHelperEnv = "TARNWICK_SCANNER_HELPER";

// The helper's path, looked up afresh on every call: beside our own
// executable (D/NAME, D/bin/NAME, D/resources/bin/NAME, and in the parent
// folder P/Resources/bin/NAME, P/Resources/NAME), then the path in
// TARNWICK_SCANNER_HELPER. Only a regular file that we may execute counts.
std::optional<std::filesystem::path> find_scanner_helper();

// The same lookup from a given folder of our executable (tests).
std::optional<std::filesystem::path> find_scanner_helper_from(
    const std::optional<std::filesystem::path>& exe_dir);

// Runs the helper once and answers its standard output (invalid UTF-8
// replaced by U+FFFD) when it exits with status 0, or one of these texts:
//   "Failed to spawn helper: {system text}"
//   "Failed to wait for scanner helper: {system text}"
//   "Scanner helper execution timed out ({seconds with one decimal}s)"
//   "Scanner helper output exceeds 64 MiB"
//   "Scanner helper exited with exit status: {code}: {standard error}"
//   "Scanner helper exited with signal: {n} ({NAME}): {standard error}"
// where {standard error} is its start, decoded, trimmed and cut to its first
// KiB. Both pipes are drained while the child runs; at most 64 MiB of
// standard output and 64 KiB of standard error are kept, the rest is dropped.
// The child leads a process group of its own, which is killed whole at the
// time-out or once the output passes its cap, so a grandchild that holds the
// pipes cannot keep the run waiting; the child is always reaped. The group is
// noted for the program's exit (helper_processes.hpp) and killed whole when
// the run is over, so nothing the helper started outlives the run. Blocks the
// calling thread for at most the time-out and the reaping.
Result<std::string> run_scanner_helper(const std::filesystem::path& helper,
                                       const std::vector<std::string>& args, uint64_t timeout_seconds);

}  // namespace tarnwick::scanner_runner
