// The main thread's share of a command that carries a full collection: every
// collectible card of the built-in database with two copies, as the page
// writes it (about 2 MB), from the page's message text to the answer.
// Both ways in the same run: arg 0 reads the whole message as a tree and the
// record reader reads the list from the tree written back to text (the path
// before commands took their argument text); arg 1 reads the message without
// building its long arguments and hands their text to the record reader.
// Budget: no command holds the main thread over 16 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "card_data/store.hpp"
#include "collection/model.hpp"
#include "json/parse.hpp"
#include "lib/dispatcher.hpp"
#include "shell/core.hpp"

namespace {

using namespace tarnwick;
using shell::Json;

const std::string& collection_message(const std::string& command) {
    static std::map<std::string, std::string> messages;
    auto& text = messages[command];
    if (!text.empty()) return text;
    card_data::install_card_data_for_test(
        std::make_shared<const card_data::CardDataState>(card_data::builtin_card_data_state()));
    std::vector<collection::Card> cards;
    for (const auto& [id, meta] : *card_data::current_card_data()->metadata)
        if (meta.collectible.value_or(false)) cards.push_back(collection::build_collection_card(id, 2, 0));
    Json args{{"cards", collection::cards_json(cards)}};
    if (command == "evaluate_safe")
        args["config"] = Json{{"preference", "PreferNormal"}, {"keep_wild_cards", false}};
    text = Json{{"id", 1}, {"cmd", command}, {"args", args}}.dump();
    return text;
}

shell::AppHandle bench_app() {
    static const shell::AppHandle app = [] {
        shell::Builder builder;
        builder.on_command = [](shell::CommandRequest& request) { return dispatch_command(request); };
        builder.argument_limit = argument_limit;
        shell::Context context;
        context.trusted_window_labels = {"main"};
        return shell::make_test_app(std::move(builder), std::move(context));
    }();
    return app;
}

void BM_FullCollectionCommand(benchmark::State& state, const std::string& command) {
    const std::string& text = collection_message(command);
    const bool as_text = state.range(0) == 1;
    const shell::AppHandle app = bench_app();
    std::vector<double> millis;
    bool ok = false;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto send = [&ok](bool answered_ok, Json value) {
            ok = answered_ok;
            benchmark::DoNotOptimize(value);
        };
        auto send_text = [&ok](std::string json_text) {
            ok = true;
            benchmark::DoNotOptimize(json_text);
        };
        if (as_text) {
            shell::PageRequest request = std::move(shell::read_page_request(text)).value();
            (void)shell::split_arguments(request);
            shell::handle_page_request(app, "main", request.cmd, std::move(request.args), request.bytes, send,
                                       send_text, std::move(request.raw_args));
        } else {
            Json message = std::move(parse_json_text(text)).value();
            shell::handle_page_request(app, "main", message["cmd"].get<std::string>(),
                                       std::move(message["args"]), false, send, send_text);
        }
        millis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (!ok) state.SkipWithError("the command failed");
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["max_ms"] = millis.back();
    state.counters["message_bytes"] = static_cast<double>(text.size());
}

BENCHMARK_CAPTURE(BM_FullCollectionCommand, evaluate_safe, std::string("evaluate_safe"))
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullCollectionCommand, get_pack_advisor_data, std::string("get_pack_advisor_data"))
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullCollectionCommand, get_nerf_radar_data, std::string("get_nerf_radar_data"))
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
