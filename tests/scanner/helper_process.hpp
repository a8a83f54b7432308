// Runs the built helper as a child process for the tests: its standard
// output and standard error captured, its exit status and how long it took.
// The game-memory document is written through a rename, as the helper's
// readers expect of writers.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct HelperRun {
    int status = -1;  // exit status, or -1 when a signal ended it
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// Runs `program args...` to its end (killed after `limit`).
HelperRun run_to_end(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::seconds limit = std::chrono::seconds(40));

// Writes the document atomically (a sibling, then a rename).
void write_game_memory(const std::filesystem::path& path, const nlohmann::ordered_json& document);

// A running child whose standard output is read line by line.
class LineReader {
public:
    LineReader(const std::string& program, const std::vector<std::string>& args);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next complete line, or nothing after the timeout or at the end.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout);
    // Waits for the end of the output; the time it took, or nothing.
    std::optional<std::chrono::milliseconds> wait_for_end(std::chrono::milliseconds timeout);
    // What was read after the last complete line (empty when output ended on
    // a line end).
    const std::string& partial() const { return pending_; }
    int pid() const { return pid_; }
    void kill_child();

private:
    bool fill(std::chrono::milliseconds timeout);
    int pid_ = -1;
    int fd_ = -1;
    bool ended_ = false;
    std::string pending_;
};

}  // namespace tarnwick::testing
