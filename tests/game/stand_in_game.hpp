// A stand-in for the game process: a harmless long-running program (sleep)
// started through a symbolic link named like the game, so pgrep sees a
// process of that name. Tests that start one, or that expect no game at all,
// hold GameProcessLock, which serialises them across test processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/test_support.hpp"

extern char** environ;

namespace tarnwick::testing {

class GameProcessLock {
public:
    GameProcessLock() {
        auto path = std::filesystem::temp_directory_path() / "tarnwick-game-process-tests.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    }
    ~GameProcessLock() { ::close(fd_); }
    GameProcessLock(const GameProcessLock&) = delete;
    GameProcessLock& operator=(const GameProcessLock&) = delete;

private:
    int fd_ = -1;
};

class StandInGame {
public:
    explicit StandInGame(const std::string& name = "Hearthstone") {
        std::filesystem::path link = dir_.path() / name;
        std::filesystem::create_symlink(find_sleep(), link);
        std::string program = link.string();
        char seconds[] = "600";
        char* argv[] = {program.data(), seconds, nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start the stand-in game");
        // pgrep reads the process name, which exec sets; wait until it shows.
        for (int i = 0; i < 200 && !named(name); ++i) ::usleep(5000);
    }
    ~StandInGame() { end(); }
    StandInGame(const StandInGame&) = delete;
    StandInGame& operator=(const StandInGame&) = delete;

    pid_t pid() const { return pid_; }

    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    static std::filesystem::path find_sleep() {
        for (const char* candidate : {"/bin/sleep", "/usr/bin/sleep"})
            if (std::filesystem::exists(candidate)) return candidate;
        throw std::runtime_error("no sleep program");
    }

    bool named(const std::string& name) const {
        std::string comm = read_text("/proc/" + std::to_string(pid_) + "/comm");
        return comm.rfind(name, 0) == 0;
    }

    TempDir dir_;
    pid_t pid_ = -1;
};

}  // namespace tarnwick::testing
