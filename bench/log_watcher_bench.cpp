// The watcher's two speed figures:
//   - latency: the time from a line appended to Power.log to the parser
//     having it, through the real watcher thread at its 150 ms tick
//     (median and 99th percentile over many appends at random moments);
//   - throughput: the tailer reading every complete line of a file of 200 MB
//     or more (the fixture logs concatenated at start), next to a plain
//     8 KiB read loop over the same file; the tailer should stay within 2x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "tracker/log_watcher/power_log.hpp"
#include "tracker/log_watcher/watcher.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tarnwick;
using namespace tarnwick::tracker;

namespace {

constexpr uint64_t kLargeFileBytes = 200ull * 1024 * 1024;

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fixture logs, each cut back to its last line end, concatenated until
// the file holds at least 200 MB.
struct LargeLog {
    fs::path dir = make_temp_dir();
    fs::path path = dir / "Power.log";
    uint64_t size = 0;

    LargeLog() {
        std::string pieces;
        for (const auto& entry :
             fs::directory_iterator(fs::path(TARNWICK_SOURCE_DIR) / "tests" / "fixtures" / "logs")) {
            if (entry.path().extension() != ".log") continue;
            std::string text = read_all(entry.path());
            text.resize(text.rfind('\n') + 1);
            pieces += text;
        }
        std::ofstream out(path, std::ios::binary);
        while (size < kLargeFileBytes) {
            out.write(pieces.data(), static_cast<std::streamsize>(pieces.size()));
            size += pieces.size();
        }
    }
    ~LargeLog() { fs::remove_all(dir); }
};

LargeLog& large_log() {
    static LargeLog log;
    return log;
}

uint64_t tail_whole_file(const LargeLog& log) {
    LogTail tail;
    tail.fd = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
    tail.path = log.path;
    uint64_t lines = 0;
    read_complete_lines(tail, [&](std::string_view line) {
        benchmark::DoNotOptimize(line.data());
        ++lines;
    });
    return tail.read_position;
}

uint64_t plain_read_whole_file(const LargeLog& log) {
    std::vector<char> buffer(8192);
    int fd = ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    return total;
}

// The two readers in turns, so a busy machine slows both alike; the counter
// "ratio" is the tailer's time over the plain loop's (target: at most 2).
void BM_TailerOverPlainReadRatio(benchmark::State& state) {
    LargeLog& log = large_log();
    double tailer_seconds = 0;
    double plain_seconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (plain_read_whole_file(log) != log.size) state.SkipWithError("short read");
        auto t1 = Clock::now();
        if (tail_whole_file(log) != log.size) state.SkipWithError("the tailer stopped early");
        auto t2 = Clock::now();
        plain_seconds += std::chrono::duration<double>(t1 - t0).count();
        tailer_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = tailer_seconds / plain_seconds;
    state.counters["tailer_GBps"] = static_cast<double>(state.iterations() * log.size) / tailer_seconds / 1e9;
    state.counters["plain_GBps"] = static_cast<double>(state.iterations() * log.size) / plain_seconds / 1e9;
}
BENCHMARK(BM_TailerOverPlainReadRatio)->Unit(benchmark::kMillisecond)->Iterations(40);

// Lines "BENCH <n>\n" are appended at random moments; the stand-in parser
// notes when it sees each one.
void BM_AppendToParserLatency(benchmark::State& state) {
    const int appends = static_cast<int>(state.range(0));
    fs::path home = make_temp_dir();
    fs::path session = home / "Library" / "Logs" / "Unity" / "Hearthstone_2024_01_01_00_00_00";
    fs::create_directories(session);
    fs::path log = session / "Power.log";
    std::ofstream(log).flush();
    ::setenv("HOME", home.c_str(), 1);
    set_console_sink([](Stream, std::string_view) {});

    std::vector<Clock::time_point> appended(static_cast<size_t>(appends));
    std::vector<std::atomic<int64_t>> seen_ns(static_cast<size_t>(appends));
    for (auto& s : seen_ns) s = 0;

    for (auto _ : state) {
        TrackerHandles app = new_tracker_handles();
        std::atomic<bool> opened{false};
        WatcherHooks hooks;
        hooks.on_log_switch = [&] { opened = true; };
        hooks.make_line_handler = [&] {
            return LineHandler([&](std::string_view line, GameState&) {
                if (line.starts_with("BENCH ")) {
                    int n = std::atoi(std::string(line.substr(6)).c_str());
                    seen_ns[static_cast<size_t>(n)] = Clock::now().time_since_epoch().count();
                }
                return false;
            });
        };
        if (!start_watcher(app, hooks).ok()) state.SkipWithError("no watcher");
        while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        std::mt19937 random(42);
        std::ofstream out(log, std::ios::binary | std::ios::app);
        for (int i = 0; i < appends; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 100000));
            appended[static_cast<size_t>(i)] = Clock::now();
            out << "BENCH " << i << "\n";
            out.flush();
        }
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (seen_ns[static_cast<size_t>(appends - 1)] == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop_watcher(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }

    std::vector<double> latencies_ms;
    for (int i = 0; i < appends; ++i) {
        int64_t seen = seen_ns[static_cast<size_t>(i)];
        if (seen == 0) {
            state.SkipWithError("a line never reached the parser");
            break;
        }
        auto delta = std::chrono::nanoseconds(seen) - appended[static_cast<size_t>(i)].time_since_epoch();
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(delta).count());
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    if (!latencies_ms.empty()) {
        state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
        state.counters["p99_ms"] =
            latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
        state.counters["max_ms"] = latencies_ms.back();
    }
    set_console_sink({});
    fs::remove_all(home);
}
BENCHMARK(BM_AppendToParserLatency)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
