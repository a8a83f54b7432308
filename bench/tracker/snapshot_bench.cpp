// The tracker snapshot: build_snapshot plus serialising on a late-game state
// of a real log (median and 99th percentile of single builds; target p99
// under 1 ms), and the lethal check's taunt search on the worst board the
// game can produce (seven divine-shield taunts against seven mega-windfury
// minions and a hero with a windfury weapon; target under 1 ms), beside the
// plain exhaustive search on smaller boards of the same kind, which grows by
// orders of magnitude with every taunt. And the whole cost of one
// "hs-tracker-update" up to the message text the pages receive, both ways
// in the same run: the snapshot's text sent as it is, and the earlier round
// trip that read the text back into a tree and wrote the message from it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card_data/store.hpp"
#include "shell/core.hpp"
#include "shell/event_names.hpp"
#include "tracker/parser/parser.hpp"
#include "tracker/snapshot/builder.hpp"
#include "tracker/snapshot/damage.hpp"
#include "tracker/snapshot/format.hpp"

using namespace tarnwick;
using namespace tarnwick::tracker;

namespace {

// The vs-AI game (the longest fixture) replayed up to the line before it ends.
const GameState& late_game_state() {
    static const GameState state = [] {
        card_data::install_card_data_for_test(
            std::make_shared<const card_data::CardDataState>(card_data::builtin_card_data_state()));
        std::ifstream in(std::filesystem::path(TARNWICK_SOURCE_DIR) /
                         "tests/fixtures/logs/enUS-134558-vs-ai-wild-win.power.log");
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        const size_t game_over =
            std::min(text.find("tag=STATE value=COMPLETE"), text.find("value=FINAL_GAMEOVER"));
        const size_t end = text.rfind('\n', game_over);
        PowerParser parser;
        GameState s = new_game_state();
        size_t start = 0;
        while (start < end) {
            size_t line_end = text.find('\n', start) + 1;
            parse_line(parser, std::string_view(text).substr(start, line_end - start), s);
            start = line_end;
        }
        return s;
    }();
    return state;
}

void BM_BuildAndSerializeSnapshot(benchmark::State& state) {
    const GameState& game = late_game_state();
    std::vector<double> micros;
    size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string text = serialize_snapshot(build_snapshot(game));
        auto elapsed = std::chrono::steady_clock::now() - start;
        bytes = text.size();
        benchmark::DoNotOptimize(text);
        micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["json_bytes"] = static_cast<double>(bytes);
    state.counters["entities"] = static_cast<double>(game.entities.size());
}
BENCHMARK(BM_BuildAndSerializeSnapshot)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// One update from the game state to the message text a page receives.
// Arg 0: the text read back into a tree and the message written from the tree
// (the path before events took text); arg 1: the text sent as it is.
void BM_TrackerUpdateMessage(benchmark::State& state) {
    const GameState& game = late_game_state();
    const bool as_text = state.range(0) == 1;
    std::vector<double> micros;
    size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string snapshot = serialize_snapshot(build_snapshot(game));
        std::string message;
        if (as_text) {
            message = shell::event_json_text(events::kTrackerUpdate, snapshot);
        } else {
            shell::Json payload = shell::Json::parse(snapshot);
            shell::Json tree{{"event", events::kTrackerUpdate}, {"payload", std::move(payload)}};
            message = tree.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
        }
        auto elapsed = std::chrono::steady_clock::now() - start;
        bytes = message.size();
        benchmark::DoNotOptimize(message);
        micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TrackerUpdateMessage)->Arg(0)->Arg(1)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The plain search exactly as the rule reads, for comparison.
bool plain_search(const std::vector<int64_t>& attacks, size_t next, std::vector<TauntBlocker> taunts,
                  int64_t needed) {
    if (taunts.empty()) {
        if (next >= attacks.size()) return false;
        int64_t sum = 0;
        for (size_t i = next; i < attacks.size(); ++i) sum += attacks[i];
        return sum >= needed;
    }
    if (next >= attacks.size()) return false;
    for (size_t k = 0; k < taunts.size(); ++k) {
        std::vector<TauntBlocker> copy = taunts;
        if (!hit_taunt(copy[k], attacks[next])) copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(k));
        if (plain_search(attacks, next + 1, copy, needed)) return true;
    }
    return false;
}

// Seven mega-windfury minions (attack 1 to 7, four attacks each) and a hero
// with a 3-attack windfury weapon (two attacks), against `taunts`
// divine-shield taunts of 4 health. The damage needed is the least the board
// cannot reach, so the search must rule out every way through.
struct WorstBoard {
    std::vector<int64_t> attacks;
    std::vector<TauntBlocker> taunts;
    int64_t needed = 0;
};

WorstBoard worst_board(int taunts) {
    WorstBoard board;
    for (int64_t atk = 1; atk <= 7; ++atk) board.attacks.insert(board.attacks.end(), 4, atk);
    board.attacks.insert(board.attacks.end(), 2, 3);
    board.taunts.assign(static_cast<size_t>(taunts), TauntBlocker{4, true});
    int64_t needed = 1;
    while (find_lethal_through_taunts(board.attacks, 0, board.taunts, needed)) ++needed;
    board.needed = needed;
    return board;
}

void BM_LethalBounded(benchmark::State& state) {
    const WorstBoard board = worst_board(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(find_lethal_through_taunts(board.attacks, 0, board.taunts, board.needed));
    state.counters["needed"] = static_cast<double>(board.needed);
}
BENCHMARK(BM_LethalBounded)->Arg(3)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

void BM_LethalPlain(benchmark::State& state) {
    const WorstBoard board = worst_board(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(plain_search(board.attacks, 0, board.taunts, board.needed));
    state.counters["needed"] = static_cast<double>(board.needed);
}
BENCHMARK(BM_LethalPlain)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
