// Start-up time: from spawning the program to its setup hook having run
// (the "ready" line on TARNWICK_READY_FD), headless and on a display. Each
// repetition is one program start; the median is the figure to read.
// The display case needs DISPLAY (run under xvfb-run) and is skipped without.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Home {
    std::string path;
    Home() {
        char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

enum class Shell { Headless, Display };

// Seconds from fork to the ready line, or a negative value on failure.
double start_once(Shell shell, const std::string& home) {
    int ready[2], input[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("HOME=" + home);
    env.push_back("TARNWICK_READY_FD=3");
    for (const char* name : {"TARNWICK_API_BASE", "TARNWICK_STORAGE_BASE", "TARNWICK_CARD_ART_BASE"})
        env.push_back(std::string(name) + "=http://127.0.0.1:9");
    env.push_back("TARNWICK_CARD_DATA_URL=http://127.0.0.1:9/latest.json");
    if (shell == Shell::Headless) {
        env.push_back("TARNWICK_SHELL=headless");
        env.push_back("TARNWICK_HEADLESS_OUT=/dev/null");
    }
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::dup2(ready[1], 3);
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        char* argv[] = {const_cast<char*>(TARNWICK_BINARY), nullptr};
        ::execve(TARNWICK_BINARY, argv, envp.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(input[0]);
    char buffer[16];
    pollfd pfd{ready[0], POLLIN, 0};
    double seconds = -1;
    if (::poll(&pfd, 1, 20000) == 1 && ::read(ready[0], buffer, sizeof buffer) > 0)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Headless ends when its input closes; the display program is ended.
    ::close(input[1]);
    if (shell == Shell::Display) ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    return seconds;
}

void run(benchmark::State& state, Shell shell) {
    if (shell == Shell::Display && std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs DISPLAY (run under xvfb-run)");
        return;
    }
    Home home;
    start_once(shell, home.path);  // the first start creates the data folders
    for (auto _ : state) {
        double seconds = start_once(shell, home.path);
        if (seconds < 0) {
            state.SkipWithError("the program did not report ready");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_StartupHeadless(benchmark::State& state) { run(state, Shell::Headless); }
void BM_StartupDisplay(benchmark::State& state) { run(state, Shell::Display); }

BENCHMARK(BM_StartupHeadless)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StartupDisplay)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
