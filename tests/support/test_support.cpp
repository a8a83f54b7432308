/*
 * Implements the shared test helpers with plain POSIX calls: owners that undo a temporary folder
 * or an environment change on destruction, whole-file reads and writes, hostile files, a /proc
 * check for a live process, and a fixed table of started pids. The pid table is shared between
 * note_started_process and forget_started_process, called around each start and end, and the
 * signal handler that end_started_processes_on_fatal_signals installs, which kills every noted pid
 * before letting the signal end the program.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::testing {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv runs, since later setenv calls may invalidate the
    // getenv pointer; an unset variable stays nullopt, so the destructor unsets rather than
    // setting an empty string.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string read_text(const std::filesystem::path& path) {
    // A missing or unreadable file gives an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool process_running(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold ')' and spaces, so the last ')' is found and
    // the state letter sits two characters after it, as in "42 (a) b) S 1"; a vanished process
    // reads as empty and answers false.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

HostileFifo::HostileFifo(std::filesystem::path path, std::chrono::milliseconds release_after)
    : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
    // The thread starts in the body, after path_ and done_ exist; the destructor's done_ cuts the
    // wait short, but one open is still tried, so a blocked reader is released then too.
    releaser_ = std::thread([this, release_after] {
        const auto deadline = std::chrono::steady_clock::now() + release_after;
        while (!done_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Only a reader that is waiting lets a non-blocking writer open.
        for (int attempt = 0; attempt < 5; ++attempt) {
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                // Resetting the count keeps releasing while readers keep arriving; the loop stops
                // only after several failed opens in a row, 20 ms apart, or on done_.
                attempt = 0;
            }
            if (done_.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

HostileFifo::~HostileFifo() {
    done_.store(true);
    releaser_.join();
}

void link_to_dev_zero(const std::filesystem::path& path) {
    std::filesystem::create_symlink("/dev/zero", path);
}

void make_sparse_file(const std::filesystem::path& path, uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("sparse file failed");
    ::close(fd);
}

namespace {

// A fixed table of lock-free slots: a signal handler may read it at any time.
constexpr size_t kMaxNotedProcesses = 64;
std::atomic<pid_t> noted_processes[kMaxNotedProcesses];

// Calls only kill, signal and raise, which POSIX allows in a handler; restoring SIG_DFL before
// raise makes the program die of the same signal rather than rerun this handler.
extern "C" void end_noted_processes_then_die(int signal_number) {
    for (auto& slot : noted_processes) {
        pid_t pid = slot.load();
        // Zero marks a free slot, and kill with pid 0 would signal the whole process group.
        if (pid > 0) ::kill(pid, SIGKILL);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

// The compare-exchange from 0 claims a free slot, so concurrent callers never share one; with all
// 64 taken the pid is not noted.
void note_started_process(pid_t pid) {
    for (auto& slot : noted_processes) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void forget_started_process(pid_t pid) {
    for (auto& slot : noted_processes) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

void end_started_processes_on_fatal_signals() {
    struct sigaction action {};
    action.sa_handler = end_noted_processes_then_die;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        ::sigaction(signal_number, &action, nullptr);
}

std::filesystem::path source_dir() { return TARNWICK_SOURCE_DIR; }

std::filesystem::path fixture_log(const std::string& name) {
    return source_dir() / "tests" / "fixtures" / "logs" / name;
}

}  // namespace tarnwick::testing
