#include "scanner_runner/helper_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/file_read.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "scanner_runner/helper_processes.hpp"

extern char** environ;

namespace tarnwick::scanner_runner {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{20};
constexpr size_t kReadChunk = 64 * 1024;
// A real collection document is a few MiB; a helper past this is broken or
// hostile, and keeping its output would exhaust memory.
constexpr size_t kMaxStandardOutput = 64 * kMiB;
constexpr const char* kOutputTooLarge = "Scanner helper output exceeds 64 MiB";
// Standard error is only ever quoted in an error text: a little is kept, the
// rest counted and dropped, and the quote is shorter still.
constexpr size_t kKeptStandardError = 64 * kKiB;
constexpr size_t kQuotedStandardError = kKiB;

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> own_executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

// One pipe's reader: reads to the end, keeps at most `keep` bytes in its
// buffer (the rest is counted and dropped, so the writer never blocks) and
// closes its end.
struct PipeReader {
    int fd = -1;
    size_t keep = 0;
    std::string bytes;
    uint64_t dropped = 0;
    std::atomic<bool> over_cap{false};
    int read_errno = 0;
    std::atomic<bool> done{false};
    std::thread thread;

    void run() {
        char chunk[kReadChunk];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                read_errno = errno;
                break;
            }
            if (n == 0) break;
            size_t kept = std::min(static_cast<size_t>(n), keep - bytes.size());
            bytes.append(chunk, kept);
            if (kept < static_cast<size_t>(n)) {
                dropped += static_cast<size_t>(n) - kept;
                over_cap.store(true, std::memory_order_release);
            }
        }
        ::close(fd);
        fd = -1;
        done.store(true, std::memory_order_release);
    }
};

std::string trim(std::string text) {
    const char* space = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string status_text(int status) {
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* name = ::sigabbrev_np(sig);
        return "signal: " + std::to_string(sig) + (name ? " (SIG" + std::string(name) + ")" : "");
    }
    return "exit status: " + std::to_string(WEXITSTATUS(status));
}

// The start of the helper's standard error as an error text quotes it:
// decoded, trimmed and cut to its first KiB at a character boundary.
std::string quoted_standard_error(const std::string& bytes) {
    std::string text = trim(utf8_lossy(bytes));
    if (text.size() <= kQuotedStandardError) return text;
    size_t cut = kQuotedStandardError;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return trim(text.substr(0, cut));
}

std::string seconds_text(uint64_t seconds) { return std::to_string(seconds) + ".0"; }

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace

std::optional<fs::path> find_scanner_helper_from(const std::optional<fs::path>& exe_dir) {
    const fs::path name{std::string(kScannerHelperName)};
    std::vector<fs::path> candidates;
    if (exe_dir) {
        const fs::path& d = *exe_dir;
        candidates = {d / name, d / "bin" / name, d / "resources" / "bin" / name};
        if (d.has_parent_path() && d.parent_path() != d) {
            const fs::path p = d.parent_path();
            candidates.push_back(p / "Resources" / "bin" / name);
            candidates.push_back(p / "Resources" / name);
        }
    }
    if (const char* configured = ::secure_getenv(kScannerHelperEnv); configured && *configured)
        candidates.emplace_back(configured);
    for (const fs::path& candidate : candidates)
        if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

std::optional<fs::path> find_scanner_helper() { return find_scanner_helper_from(own_executable_dir()); }

Result<std::string> run_scanner_helper(const fs::path& helper, const std::vector<std::string>& args,
                                       uint64_t timeout_seconds) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error("Failed to spawn helper: " + os_error_text(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return make_error("Failed to spawn helper: " + os_error_text(err));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so the time-out can end the helper and anything it
    // started; the default signal mask and dispositions, whatever ours are.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = helper.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> owned_args = args;
    for (std::string& arg : owned_args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return make_error("Failed to spawn helper: " + os_error_text(rc));
    }

    // Quitting or restarting the program ends the helper's group from now on.
    note_helper_group(pid);
    PipeReader out_reader;
    PipeReader err_reader;
    out_reader.fd = out_pipe[0];
    out_reader.keep = kMaxStandardOutput;
    err_reader.fd = err_pipe[0];
    err_reader.keep = kKeptStandardError;
    std::optional<std::string> reader_failure;
    try {
        out_reader.thread = std::thread([&] { out_reader.run(); });
    } catch (const std::system_error& e) {
        ::close(out_reader.fd);
        reader_failure = "Scanner stdout reader failed";
    }
    if (!reader_failure) {
        try {
            err_reader.thread = std::thread([&] { err_reader.run(); });
        } catch (const std::system_error& e) {
            reader_failure = "Scanner stderr reader failed";
        }
    }
    if (!err_reader.thread.joinable()) {
        if (err_reader.fd >= 0) ::close(err_reader.fd);
        err_reader.done = true;
    }
    if (!out_reader.thread.joinable()) out_reader.done = true;

    const auto start = Clock::now();
    const auto timeout = std::chrono::seconds(timeout_seconds);
    std::optional<std::string> failure = reader_failure;
    if (failure) kill_group(pid);
    int status = 0;
    bool ended = false;
    while (!failure) {
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            ended = true;
            break;
        }
        if (waited < 0 && errno != EINTR) {
            failure = "Failed to wait for scanner helper: " + os_error_text(errno);
            kill_group(pid);
            break;
        }
        if (out_reader.over_cap.load(std::memory_order_acquire)) {
            failure = kOutputTooLarge;
            kill_group(pid);
            break;
        }
        // Whole seconds, as the time-out is given.
        if (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start) >= timeout) {
            failure = "Scanner helper execution timed out (" + seconds_text(timeout_seconds) + "s)";
            kill_group(pid);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (!ended) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A grandchild may still hold the pipes after the helper ended; it gets
    // until the time-out to let go, then the group is ended. The helper's own
    // id is not signalled again: once reaped it may belong to another
    // process, while the group's id stays taken as long as the group lives.
    while (!(out_reader.done.load(std::memory_order_acquire) && err_reader.done.load(std::memory_order_acquire))) {
        if (Clock::now() - start >= timeout || out_reader.over_cap.load(std::memory_order_acquire)) {
            ::kill(-pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (out_reader.thread.joinable()) out_reader.thread.join();
    if (err_reader.thread.joinable()) err_reader.thread.join();
    forget_helper_group(pid);

    if (failure) return make_error(*failure);
    // The helper may have ended before the poll saw its output pass the cap.
    if (out_reader.over_cap.load(std::memory_order_acquire)) return make_error(kOutputTooLarge);
    if (out_reader.read_errno != 0) return make_error(os_error_text(out_reader.read_errno));
    if (err_reader.read_errno != 0) return make_error(os_error_text(err_reader.read_errno));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return utf8_lossy(out_reader.bytes);
    return make_error("Scanner helper exited with " + status_text(status) + ": " +
                      quoted_standard_error(err_reader.bytes));
}

}  // namespace tarnwick::scanner_runner
