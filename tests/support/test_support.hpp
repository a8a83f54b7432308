// Helpers shared by the test binaries: temporary folders, environment
// overrides and fixture paths. Real files, never mocks of the file system.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick::testing {

// How long a test waits for something that is sure to come (an answer, a
// line, a process's start or end) before it calls it a hang. A wait bounds a
// hang, never a speed: this leaves room for a machine many times overloaded,
// or a sanitizer build on one. Speed is for the benchmarks in bench/.
inline constexpr std::chrono::seconds kHangBound{300};

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& content);

// Hostile files put where the program expects a data file.
//
// A FIFO made with mkfifo. A reader that opens it the blocking way would wait
// for ever, so after `release_after` (or when the object goes away) a writer
// opens it once and closes it: a blocked reader then sees an empty file and
// the test fails on its assertions instead of hanging.
class HostileFifo {
public:
    explicit HostileFifo(std::filesystem::path path,
                         std::chrono::milliseconds release_after = std::chrono::seconds(10));
    ~HostileFifo();
    HostileFifo(const HostileFifo&) = delete;
    HostileFifo& operator=(const HostileFifo&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::atomic<bool> done_{false};
    std::thread releaser_;
};

// A symbolic link to /dev/zero, endless to a reader without a size cap.
void link_to_dev_zero(const std::filesystem::path& path);
// A sparse regular file of the given size (nothing is written to disk).
void make_sparse_file(const std::filesystem::path& path, uint64_t size);

// Processes the test support started (X servers, window managers, stand-in
// games and windows), noted so a program that dies of a signal can still end
// them: a benchmark killed by Ctrl+C or ended by an abort must not leave a
// desktop or a process named like the game behind. The support's own start
// and end functions note and forget; the rest is for programs that start
// children themselves.
void note_started_process(pid_t pid);
void forget_started_process(pid_t pid);
// Installs handlers for the signals that end a program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and the crash signals, SIGABRT included): each sends SIGKILL
// to every noted process, then lets the signal end the program as before.
void end_started_processes_on_fatal_signals();

// The process exists and has not ended (a zombie has ended; whoever adopted
// it may be slow to reap it).
bool process_running(pid_t pid);

// tests/fixtures/logs/<name> in the source tree: real game logs copied into
// the repository, their provenance in SOURCES.md beside them.
std::filesystem::path fixture_log(const std::string& name);
std::filesystem::path source_dir();

}  // namespace tarnwick::testing
