// Runs the real program as a child process for the shell's tests: its
// standard input is a pipe, descriptor 3 is the headless output channel, and
// standard output and standard error are captured (or closed, when asked).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tarnwick::testing {

struct ChildOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
    bool close_stdout = false;
    std::string cwd;
};

class Child {
public:
    Child(const std::string& program, const ChildOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send_line(const std::string& line);
    void close_input();
    // The next line on the output channel, or nullopt after the timeout or at
    // its end.
    std::optional<nlohmann::ordered_json> next_line(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads output lines until one satisfies `match`.
    std::optional<nlohmann::ordered_json> wait_for(
        const std::function<bool(const nlohmann::ordered_json&)>& match,
        std::chrono::milliseconds timeout = kHangBound);
    // Waits for the exit; nullopt on timeout (the child is then killed). A
    // child that a signal ended gives 128 + its number, as a shell reports it.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = kHangBound);
    // The signal that ended the child, once wait_exit saw it end by one.
    std::optional<int> end_signal() const { return end_signal_; }
    std::string stdout_text();
    std::string stderr_text();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::string pending_;
    std::string stdout_;
    std::string stderr_;
    bool exited_ = false;
    int status_ = 0;
    std::optional<int> end_signal_;
};

// Options for the real program on its headless backend with HOME in `home`,
// the output channel on descriptor 3 and every service address on a refused
// loopback port, so the background card-data sync stays off the network.
ChildOptions headless_options(const std::filesystem::path& home);

// Matches the output line that answers the command with this id.
std::function<bool(const nlohmann::ordered_json&)> answer_to(int id);

}  // namespace tarnwick::testing
