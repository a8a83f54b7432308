/*
 * Starts a test program as a child with posix_spawn, with stdin from /dev/null, and either
 * collects all its output or reads it line by line. run_to_end polls the child's stdout and stderr
 * pipes until both reach end of file or a deadline passes, kills the child on the deadline, and
 * reaps it for its exit status and elapsed time. LineReader keeps the read end of the child's
 * stdout and a pending_ buffer. fill appends what one read returns; next_line cuts complete lines
 * from the front, and wait_for_end reads until end of file sets ended_. The destructor kills and
 * reaps the child. write_game_memory writes a sibling .tmp file and renames it over the target.
 */
#include "scanner/helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tarnwick::testing {
namespace {

using Clock = std::chrono::steady_clock;

// stdin comes from /dev/null, so the child never waits for input. Its stdout, and its stderr when
// err_fd is not negative, are duplicated onto the given pipe ends; a negative err_fd leaves stderr
// inherited.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    // posix_spawn takes non-const char pointers, so the program and arguments are copied into
    // local strings that outlive the call. argv[0] is the program path, and the array ends in
    // nullptr.
    std::vector<std::string> owned = args;
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno. Any nonzero value becomes an
    // exception naming the program.
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

// Milliseconds left until the deadline, clamped at zero. Callers treat zero as timed out before
// polling, so a negative value never reaches poll, where it would mean wait forever.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

HelperRun run_to_end(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::seconds limit) {
    int out[2], err[2];
    // O_CLOEXEC keeps these ends out of later children. dup2 in spawn still gives this child
    // working copies at descriptors 1 and 2, because dup2 clears the flag on the new descriptor.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const auto start = Clock::now();
    // The parent closes its copies of the write ends right after this call. Without that, reads
    // would never return 0 and the loop would run to the deadline.
    pid_t pid = spawn(program, args, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    HelperRun run;
    const auto deadline = start + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    // The number of pipes not yet at end of file. The loop ends when both are closed or the
    // deadline passes.
    int open_count = 2;
    while (open_count > 0) {
        int left = remaining_ms(deadline);
        // On the deadline the child is killed and reading stops. waitpid below reaps it, and the
        // signal leaves status at -1.
        if (left == 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        // A failed poll, such as one interrupted by a signal, is retried with the time left
        // recomputed.
        if (::poll(fds, 2, left) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, so a closed pipe is detected when read
            // returns 0 or fails. The descriptor is then set to -1, which poll ignores from then
            // on.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Only a timeout can leave descriptors open here.
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // WEXITSTATUS is meaningful only after a normal exit, so a child ended by a signal reports -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void write_game_memory(const std::filesystem::path& path, const nlohmann::ordered_json& document) {
    auto temporary = path;
    temporary += ".tmp";
    {
        // The inner scope closes the stream, flushing the whole document, before the rename makes
        // it visible.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << document.dump();
    }
    // Within one file system the rename replaces the target in one step, so a reader sees the old
    // document or the new one, never a partial one.
    std::filesystem::rename(temporary, path);
}

LineReader::LineReader(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The child's stderr goes to /dev/null because only stdout is read. An unread stderr pipe
    // could fill and block the child.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(program, args, out[1], null_fd);
    ::close(null_fd);
    ::close(out[1]);
    fd_ = out[0];
}

LineReader::~LineReader() {
    kill_child();
    if (fd_ >= 0) ::close(fd_);
}

void LineReader::kill_child() {
    // The guard makes the call idempotent, so the destructor can call it after a test already has.
    // It also keeps a non-positive pid away from kill, which would signal a whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool LineReader::fill(std::chrono::milliseconds timeout) {
    if (ended_) return false;
    pollfd pfd{fd_, POLLIN, 0};
    // A timeout or a failed poll returns false without marking the end, so a later call can still
    // read.
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // A read of 0 bytes (end of file) or an error marks the output ended for good. Later calls
    // return false at once.
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> LineReader::next_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Lines already buffered are handed out before any read, so several lines from one read
        // come back one per call. The newline is dropped, and text after the last newline stays in
        // pending_ for partial().
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        int left = remaining_ms(deadline);
        // ended_ is checked only after the buffer search, so complete lines read before the end
        // can still be taken.
        if (left == 0 || ended_) return std::nullopt;
        fill(std::chrono::milliseconds(left));
    }
}

std::optional<std::chrono::milliseconds> LineReader::wait_for_end(std::chrono::milliseconds timeout) {
    // The time returned is measured from this call, not from the child's start.
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    while (!ended_) {
        int left = remaining_ms(deadline);
        if (left == 0) return std::nullopt;
        fill(std::chrono::milliseconds(left));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace tarnwick::testing
