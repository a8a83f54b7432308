// get_hearthstone_status on an X server of its own (Xvfb with openbox and
// xcompmgr) that holds 200 windows besides the stand-in game's window: how
// long one answer takes (p50/p99), and how long the main thread is held
// while the command runs through the command table (the main thread only
// starts its lookup on the blocking pool, and is answered from there).
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "game/game_window.hpp"
#include "game/process.hpp"
#include "game/stand_in_game.hpp"
#include "game/window_lookup.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "shell/shell.hpp"
#include "support/x_session.hpp"

namespace {

using namespace tarnwick;
constexpr int kOtherWindows = 200;

// The other windows: one X client with 200 mapped top-level windows.
struct Crowd {
    xcb_connection_t* c = nullptr;
    explicit Crowd(int count) {
        c = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const char* name = "_NET_WM_PID";
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t pid_atom = reply->atom;
        std::free(reply);
        uint32_t owner = 1;
        for (int i = 0; i < count; ++i) {
            xcb_window_t w = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<int16_t>(i * 3),
                              static_cast<int16_t>(i * 2), 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, 0, nullptr);
            std::string title = "window " + std::to_string(i);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                title.size(), title.data());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &owner);
            xcb_map_window(c, w);
        }
        xcb_flush(c);
    }
    ~Crowd() { xcb_disconnect(c); }
};

struct Desktop {
    // No other test's stand-in game may run meanwhile.
    testing::GameProcessLock lock;
    testing::XSession session;
    testing::StandInGame game;
    Crowd crowd{kOtherWindows};
    testing::StandInWindow window{game.pid()};
    Desktop() {
        bool listed = testing::wait_until(
            [] { return root_clients() >= kOtherWindows + 1 && game::current_game_window().has_value(); },
            120.0);
        if (!listed) std::abort();
    }
    static size_t root_clients() { return testing::root_property_32("_NET_CLIENT_LIST_STACKING").size(); }
};

// Made on first use and ended when the program exits; a signal or an abort
// ends its processes through the support's handlers instead.
Desktop& desktop() {
    static Desktop instance;
    return instance;
}

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    size_t index = std::min(samples.size() - 1, static_cast<size_t>(p * (samples.size() - 1) + 0.5));
    return samples[index];
}

void BM_GetHearthstoneStatus(benchmark::State& state) {
    desktop();
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto status = game::get_hearthstone_status();
        double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!status.is_running) state.SkipWithError("the stand-in game window was not found");
        benchmark::DoNotOptimize(status);
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["listed_windows"] = static_cast<double>(Desktop::root_clients());
}
BENCHMARK(BM_GetHearthstoneStatus)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The two halves of one answer: the window list alone (one connection and a
// handful of round trips) and pgrep alone (a child process).
void BM_WindowListOnly(benchmark::State& state) {
    Desktop& d = desktop();
    std::vector<uint32_t> pids{static_cast<uint32_t>(d.game.pid())};
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto window = game::find_game_window(pids);
        double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!window) state.SkipWithError("the stand-in game window was not found");
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_WindowListOnly)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_PgrepOnly(benchmark::State& state) {
    desktop();
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto pids = game::find_game_pids();
        double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(pids);
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_PgrepOnly)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// The command through the command table, as the shell's main thread calls it.
void BM_StatusCommandOnTheMainThread(benchmark::State& state) {
    desktop();
    shell::Builder builder;
    builder.manage(make_app_state());
    builder.on_command = [](shell::CommandRequest& request) { return dispatch_command(request); };
    auto app = shell::make_test_app(std::move(builder), shell::Context{});
    std::vector<double> blocked, answered;
    for (auto _ : state) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        shell::CommandRequest request;
        request.name = "get_hearthstone_status";
        request.app = app;
        request.window_label = "main";
        request.reply = shell::Responder([done](bool, nlohmann::ordered_json) { done->set_value(); });
        auto start = std::chrono::steady_clock::now();
        dispatch_command(request);
        auto handed_over = std::chrono::steady_clock::now();
        finished.wait();
        auto end = std::chrono::steady_clock::now();
        blocked.push_back(std::chrono::duration<double, std::milli>(handed_over - start).count());
        answered.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["main_blocked_p50_ms"] = percentile(blocked, 0.50);
    state.counters["main_blocked_p99_ms"] = percentile(blocked, 0.99);
    state.counters["main_blocked_max_ms"] = percentile(blocked, 1.0);
    state.counters["answer_p50_ms"] = percentile(answered, 0.50);
    state.counters["answer_p99_ms"] = percentile(answered, 0.99);
}
BENCHMARK(BM_StatusCommandOnTheMainThread)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// Installed before any benchmark starts a process: a signal or an abort
// then still ends what the benchmarks started.
[[maybe_unused]] const bool kEndsStartedProcessesOnSignals =
    (testing::end_started_processes_on_fatal_signals(), true);

}  // namespace

BENCHMARK_MAIN();
