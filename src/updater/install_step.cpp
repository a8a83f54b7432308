#include "updater/install_step.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"

extern char** environ;

namespace tarnwick::updater {
namespace {

constexpr size_t kReadChunk = 4096;

std::string errno_text(int error) { return std::strerror(error); }

Result<std::string> resolve_program(const StepCommand& command) {
    if (command.program.find('/') != std::string::npos) return command.program;
    std::string_view folders = command.search_path;
    while (!folders.empty()) {
        size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        if (!folder.empty()) {
            std::string candidate = std::string(folder) + "/" + command.program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return make_error(errno_text(ENOENT));
}

// Our environment with PATH replaced by the search path.
std::vector<std::string> child_environment(const std::string& search_path) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with("PATH=")) continue;
        env.emplace_back(*entry);
    }
    env.push_back("PATH=" + search_path);
    return env;
}

}  // namespace

Result<StepOutput> run_captured(const StepCommand& command) {
    const std::string program = TRY(resolve_program(command));
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(errno_text(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return make_error(errno_text(error));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(command.search_path);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return make_error(errno_text(spawned));
    }

    StepOutput output;
    std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks{&output.standard_output, &output.standard_error};
    size_t open_pipes = fds.size();
    char buffer[kReadChunk];
    while (open_pipes > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
                continue;
            }
            sinks[i]->append(buffer, static_cast<size_t>(n));
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return make_error(errno_text(errno));
    }
    if (WIFEXITED(status)) output.exit_status = WEXITSTATUS(status);
    return output;
}

std::string decode_trimmed(std::string_view bytes) {
    const std::string text = utf8_lossy(bytes);
    const char* space = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

Result<std::string> run_install_step(std::string_view message, const StepCommand& command) {
    auto ran = run_captured(command);
    if (!ran.ok()) return make_error(std::string(message) + ": " + ran.error());
    if (ran->exit_status != 0) return make_error(std::string(message) + ": " + decode_trimmed(ran->standard_error));
    return std::move(ran->standard_output);
}

}  // namespace tarnwick::updater
