// The usage worker's file work at its largest: a queue of 2000 pending events
// (the cap) written and read back, as every save and each start do, and the
// body of one upload batch of 50.
#include <benchmark/benchmark.h>

#include <string>

#include "client_events/usage_queue.hpp"
#include "client_events/usage_upload.hpp"

namespace {

using namespace tarnwick::client_events;

// Builds the queue at 2000 events. Each id is 24 'f' characters followed by 10000000 + i, so all
// 2000 ids are distinct and 32 characters long. Names alternate, with odd i being app_foreground,
// and occurred_at rises by one per event.
UsageQueue full_queue() {
    UsageQueue queue;
    queue.installation_id = std::string(32, 'a');
    for (int i = 0; i < 2000; ++i) {
        Event event;
        event.id = std::string(24, 'f') + std::to_string(10'000'000 + i);
        event.session_id = std::string(32, 'b');
        event.name = i % 2 ? "app_foreground" : "match_completed";
        event.occurred_at = 1'700'000'000'000 + static_cast<uint64_t>(i);
        queue.pending.push_back(std::move(event));
    }
    return queue;
}

void BM_SerializeFullQueue(benchmark::State& state) {
    const UsageQueue queue = full_queue();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = serialize_usage_queue(queue);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // file_bytes is the size of the last serialized text.
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerializeFullQueue)->Unit(benchmark::kMicrosecond);

void BM_ParseFullQueue(benchmark::State& state) {
    // The text is made once outside the loop, so only the parse is timed.
    const std::string text = serialize_usage_queue(full_queue());
    for (auto _ : state) {
        auto queue = parse_usage_queue(text);
        // Each pass checks that all 2000 events came back; otherwise the run is marked as an
        // error.
        if (!queue.ok() || queue->pending.size() != 2000) state.SkipWithError("queue did not read back");
        benchmark::DoNotOptimize(queue);
    }
}
BENCHMARK(BM_ParseFullQueue)->Unit(benchmark::kMicrosecond);

void BM_UploadBodyOfOneBatch(benchmark::State& state) {
    UsageQueue queue = full_queue();
    // The batch is a copy of the first 50 pending events.
    std::vector<Event> batch(queue.pending.begin(), queue.pending.begin() + 50);
    for (auto _ : state) {
        std::string body = usage_upload_body(batch, queue.installation_id);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_UploadBodyOfOneBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
