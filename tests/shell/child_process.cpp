#include "shell/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnwick::testing {

namespace {

void drain(int fd, std::string& into) {
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        into.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

Child::Child(const std::string& program, const ChildOptions& options) {
    int in[2], out[2], so[2], se[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(so, O_CLOEXEC) || ::pipe2(se, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!options.env.count(name)) env_text.push_back(entry);
    }
    for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 3);
        if (options.close_stdout)
            ::close(1);
        else
            ::dup2(so[1], 1);
        ::dup2(se[1], 2);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(so[1]);
    ::close(se[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    stdout_fd_ = so[0];
    stderr_fd_ = se[0];
    ::fcntl(stdout_fd_, F_SETFL, O_NONBLOCK);
    ::fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_fd_, out_fd_, stdout_fd_, stderr_fd_})
        if (fd >= 0) ::close(fd);
}

void Child::send_line(const std::string& line) {
    std::string text = line + "\n";
    if (::write(in_fd_, text.data(), text.size()) < 0) return;
}

void Child::close_input() {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
}

std::optional<nlohmann::ordered_json> Child::next_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return nlohmann::ordered_json::parse(line);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
        pollfd pfd{out_fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(out_fd_);
            out_fd_ = -1;
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<nlohmann::ordered_json> Child::wait_for(
    const std::function<bool(const nlohmann::ordered_json&)>& match, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = next_line(left);
        if (!line) return std::nullopt;
        if (match(*line)) return line;
    }
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
        drain(stdout_fd_, stdout_);
        drain(stderr_fd_, stderr_);
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (WIFSIGNALED(status)) end_signal_ = WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            exited_ = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drain(stdout_fd_, stdout_);
    drain(stderr_fd_, stderr_);
    return status_;
}

std::string Child::stdout_text() {
    drain(stdout_fd_, stdout_);
    return stdout_;
}

std::string Child::stderr_text() {
    drain(stderr_fd_, stderr_);
    return stderr_;
}

ChildOptions headless_options(const std::filesystem::path& home) {
    ChildOptions options;
    options.env = {{"TARNWICK_SHELL", "headless"},
                   {"TARNWICK_HEADLESS_OUT", "fd:3"},
                   {"HOME", home.string()},
                   {"TARNWICK_STORAGE_BASE", "http://127.0.0.1:9"},
                   {"TARNWICK_API_BASE", "http://127.0.0.1:9"},
                   {"TARNWICK_CARD_ART_BASE", "http://127.0.0.1:9"},
                   {"TARNWICK_CARD_DATA_URL", "http://127.0.0.1:9/latest.json"}};
    return options;
}

std::function<bool(const nlohmann::ordered_json&)> answer_to(int id) {
    return [id](const nlohmann::ordered_json& line) { return line.contains("id") && line["id"] == id; };
}

}  // namespace tarnwick::testing
