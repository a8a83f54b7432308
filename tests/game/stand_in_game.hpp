// A stand-in for the game process: a harmless long-running program (sleep,
// or the stand-in window program) started through a symbolic link named like
// the game, so pgrep sees a process of that name. Tests that start one, or
// that expect no game at all, hold GameProcessLock, which serialises them
// across test processes and, while held, has the game lookups (in this
// process and in the programs it starts) count only processes descending from
// this test process: other test runs' stand-ins and a player's own game stay
// out of the way.
//
// StandInWindow is a game window of such a process: a small X client whose
// _NET_WM_PID names the stand-in game (TARNWICK_STAND_IN_WINDOW is the path
// of that client program, given by the test's build).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#ifdef TARNWICK_STAND_IN_WINDOW
#include "support/x_session.hpp"
#endif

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
    ScopedEnv own_games_only_{"TARNWICK_TEST_GAME_ANCESTOR", std::to_string(::getpid())};
};

class StandInGame {
public:
    explicit StandInGame(const std::string& name = "Hearthstone")
        : StandInGame(name, find_sleep(), {"600"}) {}

    // The program started under the game's name with these arguments.
    StandInGame(const std::string& name, const std::filesystem::path& target, std::vector<std::string> args) {
        std::filesystem::path link = dir_.path() / name;
        std::filesystem::create_symlink(target, link);
        std::string program = link.string();
        std::vector<char*> argv{program.data()};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the stand-in game");
        note_started_process(pid_);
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
        forget_started_process(pid_);
        pid_ = -1;
    }

    static std::filesystem::path find_sleep() {
        for (const char* candidate : {"/bin/sleep", "/usr/bin/sleep"})
            if (std::filesystem::exists(candidate)) return candidate;
        throw std::runtime_error("no sleep program");
    }

private:
    bool named(const std::string& name) const {
        std::string comm = read_text("/proc/" + std::to_string(pid_) + "/comm");
        return comm.rfind(name, 0) == 0;
    }

    TempDir dir_;
    pid_t pid_ = -1;
};

// A process named like the game that does not descend from this test
// process, as another test run's stand-in or a player's own game: sh starts
// it in the background and ends, so it is handed to init.
class OutsideGame {
public:
    explicit OutsideGame(const std::string& name = "Hearthstone") {
        std::filesystem::path link = dir_.path() / name;
        std::filesystem::create_symlink(StandInGame::find_sleep(), link);
        // The temporary folder's path holds no quote.
        std::string command = "'" + link.string() + "' 600 </dev/null >/dev/null 2>&1 & echo $!";
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr) throw std::runtime_error("cannot start the outside game");
        char line[32] = {};
        bool read = std::fgets(line, sizeof line, out) != nullptr;
        ::pclose(out);
        if (!read) throw std::runtime_error("the outside game did not start");
        pid_ = static_cast<pid_t>(std::stol(line));
        for (int i = 0; i < 200 && read_text("/proc/" + std::to_string(pid_) + "/comm").rfind(name, 0) != 0;
             ++i)
            ::usleep(5000);
    }
    ~OutsideGame() { ::kill(pid_, SIGKILL); }
    OutsideGame(const OutsideGame&) = delete;
    OutsideGame& operator=(const OutsideGame&) = delete;

    pid_t pid() const { return pid_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
};

#ifdef TARNWICK_STAND_IN_WINDOW
struct WindowSpec {
    std::string title = "Hearthstone";
    int x = 100;
    int y = 50;
    int width = 1280;
    int height = 720;
};

// A game window owned (by _NET_WM_PID) by `owner`, on the session's display.
class StandInWindow {
public:
    explicit StandInWindow(pid_t owner, WindowSpec spec = {}) {
        std::string geometry = std::to_string(spec.width) + "x" + std::to_string(spec.height) + "+" +
                               std::to_string(spec.x) + "+" + std::to_string(spec.y);
        pid_ =
            start_background({TARNWICK_STAND_IN_WINDOW, "--pid", std::to_string(owner), "--title", spec.title,
                              "--geometry", geometry, "--ready", (dir_.path() / "ready").string(), "--clicks",
                              (dir_.path() / "clicks").string()});
        if (!wait_until([&] { return !read_text(dir_.path() / "ready").empty(); }))
            throw std::runtime_error("the stand-in window did not map");
        window_ = static_cast<uint32_t>(std::stoul(read_text(dir_.path() / "ready")));
    }
    ~StandInWindow() { end_process(pid_); }
    StandInWindow(const StandInWindow&) = delete;
    StandInWindow& operator=(const StandInWindow&) = delete;

    uint32_t window() const { return window_; }
    // The button presses it received, as "x y" lines in window coordinates.
    std::string clicks() const { return read_text(dir_.path() / "clicks"); }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    uint32_t window_ = 0;
};
#endif

}  // namespace tarnwick::testing
