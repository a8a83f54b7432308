// The overlay's running costs:
// - one cursor-loop tick (the pointer read on its own X connection, the hit
//   test against 0, 20 or 100 HUD rectangles none of which is under the
//   pointer, so every tick scans the whole list, and the events): p50/p99;
// - the process's CPU while the overlay idles, with the cursor loop ticking
//   every 16 ms and the hand-hover observer looking for the game every
//   second (its pgrep children counted too): with the battle HUD off, and
//   with it up and the pointer resting beside its panels;
// - the hover latency: from the rename of a new game-memory document, which
//   the real scanner helper in observe mode reads, to the "game-hand-cursor"
//   event that names the new card.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "game/stand_in_game.hpp"
#include "lib/command_test_support.hpp"
#include "overlay/cursor_loop.hpp"
#include "overlay/hand_hover.hpp"
#include "overlay/hud_state.hpp"
#include "overlay/x11_pointer.hpp"
#include "support/x_session.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::overlay;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr shell::LogicalSize kHudWindow{800, 600};
constexpr int kPointerX = 500;
constexpr int kPointerY = 400;
constexpr auto kIdleMeasure = std::chrono::seconds(10);

// A bare X server (no window manager: nothing here needs one) with the
// pointer parked inside the HUD window.
struct Screen {
    testing::XSession session{testing::XSessionOptions{false, false}};
    Screen() {
        std::string move = "xdotool mousemove " + std::to_string(kPointerX) + " " + std::to_string(kPointerY);
        if (std::system(move.c_str()) != 0) std::abort();
    }
};

// Made on first use and ended when the program exits; a signal or an abort
// ends its processes through the support's handlers instead.
Screen& screen() {
    static Screen instance;
    return instance;
}

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    size_t index = std::min(samples.size() - 1, static_cast<size_t>(p * (samples.size() - 1) + 0.5));
    return samples[index];
}

// Rectangles in rows of ten, 30 x 30 every 40 pixels from (10, 10): the
// pointer at (500, 400) is beside all of them.
std::vector<HudPanelRect> hud_rects_beside_the_pointer(int count) {
    constexpr int kPerRow = 10;
    constexpr double kStep = 40, kSide = 30, kOrigin = 10;
    std::vector<HudPanelRect> rects;
    for (int i = 0; i < count; ++i)
        rects.push_back({kOrigin + (i % kPerRow) * kStep, kOrigin + (i / kPerRow) * kStep, kSide, kSide});
    return rects;
}

shell::AppHandle hud_app(bool hud_up, int rect_count) {
    auto app = testing::make_program_test_app();
    auto main = *shell::get_window(app, "main");
    (void)shell::show(main);
    (void)shell::set_position(main, {0, 0});
    (void)shell::set_size(main, kHudWindow);
    reset_hud_state();
    store_hud_scale(1.0);
    BATTLE_OVERLAY_ACTIVE.store(hud_up);
    replace_hud_rects(hud_rects_beside_the_pointer(rect_count));
    return app;
}

void BM_CursorLoopTick(benchmark::State& state) {
    screen();
    auto app = hud_app(/*hud_up=*/true, static_cast<int>(state.range(0)));
    CursorLoopState loop;
    PointerReader pointer = x11_pointer_reader();
    std::vector<double> us;
    for (auto _ : state) {
        auto start = Clock::now();
        cursor_loop_tick(app, loop, pointer, start);
        double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        us.push_back(elapsed);
        state.SetIterationTime(elapsed / 1e6);
        shell::take_emitted_events(app);
    }
    if (loop.hovering) state.SkipWithError("the pointer was on a rectangle");
    BATTLE_OVERLAY_ACTIVE.store(false);
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_CursorLoopTick)
    ->Arg(0)
    ->Arg(20)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Arg 0: battle HUD off; arg 1: HUD up, 20 panels, the pointer resting.
void BM_IdleOverlayCpu(benchmark::State& state) {
    screen();
    constexpr int kPanels = 20;
    testing::GameProcessLock no_game;
    auto app = hud_app(state.range(0) == 1, kPanels);
    std::atomic<bool> stop{false};
    for (auto _ : state) {
        std::thread loop([&] {
            CursorLoopState loop_state;
            PointerReader pointer = x11_pointer_reader();
            while (!stop) {
                std::this_thread::sleep_for(kCursorTick);
                cursor_loop_tick(app, loop_state, pointer, Clock::now());
            }
        });
        std::thread observer([&] { run_hand_hover_observer(app, ObserverTiming{}, &stop); });
        // Let both settle into their rhythm before counting.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        shell::take_emitted_events(app);
        double cpu_before = cpu_seconds(RUSAGE_SELF);
        double children_before = cpu_seconds(RUSAGE_CHILDREN);
        auto start = Clock::now();
        std::this_thread::sleep_for(kIdleMeasure);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        double own = cpu_seconds(RUSAGE_SELF) - cpu_before;
        stop = true;
        loop.join();
        observer.join();
        double children = cpu_seconds(RUSAGE_CHILDREN) - children_before;
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_one_core"] = 100.0 * (own + children) / wall;
        state.counters["own_threads_percent"] = 100.0 * own / wall;
        state.counters["pgrep_children_percent"] = 100.0 * children / wall;
    }
    BATTLE_OVERLAY_ACTIVE.store(false);
}
BENCHMARK(BM_IdleOverlayCpu)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

std::string memory_document(const std::string& card_id) {
    return R"({"system":{"frontmost_is_game":true},"reader":{"attached":true,"delay_ms":{}},)"
           R"("memory":{"sceneMgrState":{"mode":2,"transitioning":false},)"
           R"("bigCardState":{"cardId":")" +
           card_id + R"(","zonePosition":3,"zoneSize":7,"isHand":true}}})";
}

// Answers when a "game-hand-cursor" naming the card went out, or none.
std::optional<Clock::time_point> wait_for_card(const shell::AppHandle& app, const std::string& card_id,
                                               std::chrono::seconds bound) {
    auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        for (const auto& event : shell::take_emitted_events(app)) {
            if (event.event == "game-hand-cursor" && event.payload["native"].is_object() &&
                event.payload["native"]["card_id"] == card_id)
                return Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

void BM_HoverLatency(benchmark::State& state) {
    testing::GameProcessLock lock;
    testing::StandInGame game;
    testing::TempDir dir;
    fs::path memory = dir.path() / "memory.json";
    auto write_document = [&](const std::string& card_id) {
        fs::path next = dir.path() / "memory.next";
        testing::write_text(next, memory_document(card_id));
        fs::rename(next, memory);
    };
    write_document("WARM_UP");
    testing::ScopedEnv memory_env("TARNWICK_GAME_MEMORY", memory.string());
    testing::ScopedEnv helper_env("TARNWICK_SCANNER_HELPER", TARNWICK_SCANNER_HELPER_BINARY);
    testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    auto app = hud_app(/*hud_up=*/true, 0);
    std::atomic<bool> stop{false};
    std::thread observer(
        [&] { run_hand_hover_observer(app, ObserverTiming{std::chrono::milliseconds(100)}, &stop); });
    std::thread loop([&] {
        CursorLoopState loop_state;
        PointerReader pointer = [] {
            return std::optional<PointerState>(PointerState{kPointerX, kPointerY, false});
        };
        while (!stop) {
            std::this_thread::sleep_for(kCursorTick);
            cursor_loop_tick(app, loop_state, pointer, Clock::now());
        }
    });
    if (!wait_for_card(app, "WARM_UP", std::chrono::seconds(60)))
        state.SkipWithError("the helper never reported");

    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
        std::string card = "CARD_" + std::to_string(round++);
        auto start = Clock::now();
        write_document(card);
        auto seen = wait_for_card(app, card, std::chrono::seconds(10));
        if (!seen) {
            state.SkipWithError("a hover never reached the page");
            break;
        }
        double elapsed = std::chrono::duration<double, std::milli>(*seen - start).count();
        ms.push_back(elapsed);
        state.SetIterationTime(elapsed / 1000.0);
    }
    stop = true;
    loop.join();
    observer.join();
    BATTLE_OVERLAY_ACTIVE.store(false);
    if (!ms.empty()) {
        state.counters["p50_ms"] = percentile(ms, 0.50);
        state.counters["p99_ms"] = percentile(ms, 0.99);
        state.counters["max_ms"] = percentile(ms, 1.0);
    }
}
BENCHMARK(BM_HoverLatency)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Installed before any benchmark starts a process: a signal or an abort
// then still ends what the benchmarks started.
[[maybe_unused]] const bool kEndsStartedProcessesOnSignals =
    (testing::end_started_processes_on_fatal_signals(), true);

}  // namespace

BENCHMARK_MAIN();
