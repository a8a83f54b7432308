// The card-image cache: a cache hit (one existence test, one read, the PNG
// test) and a burst of 200 misses against a loopback server that answers at
// once, limited to 8 downloads at a time.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "card_data/store.hpp"
#include "image_cache/cache_dir.hpp"
#include "image_cache/commands.hpp"
#include "base/atomic_write.hpp"
#include "image_cache/png_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

constexpr int kCards = 200;

std::string card_id(int i) { return "BENCH_" + std::to_string(i); }

struct Fixture {
    fs::path home;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string png = testing::make_png(256, 372);

    Fixture() {
        home = fs::temp_directory_path() / ("tarnwick-image-bench-" + std::to_string(::getpid()));
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        auto state = std::make_shared<card_data::CardDataState>(card_data::builtin_card_data_state());
        card_data::install_card_data_for_test(state);
        server.new_task_queue = [] { return new httplib::ThreadPool(16); };
        server.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(png, "image/png");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~Fixture() {
        server.stop();
        thread.join();
        fs::remove_all(home);
    }

    std::shared_ptr<const image_cache::ImageClient> client() const {
        auto client = std::make_shared<image_cache::ImageClient>();
        client->render_base = "http://127.0.0.1:" + std::to_string(port);
        return client;
    }

    void clear_cache() {
        for (const auto& entry : fs::directory_iterator(image_cache::card_image_cache_dir())) fs::remove(entry.path());
    }
};

Fixture& fixture() {
    static Fixture* instance = new Fixture();
    return *instance;
}

void BM_GetCardImageCacheHit(benchmark::State& state) {
    Fixture& f = fixture();
    auto client = f.client();
    f.clear_cache();
    // Fill the cache once through the command itself.
    for (int i = 0; i < kCards; ++i) {
        std::promise<void> done;
        image_cache::get_card_image(client, card_id(i), "256x", "zhCN", [&](Result<std::string>) { done.set_value(); });
        done.get_future().wait();
    }
    int i = 0;
    for (auto _ : state) {
        bool found = false;
        image_cache::get_card_image(client, card_id(i), "256x", "zhCN",
                                    [&](Result<std::string> source) { found = source.ok(); });
        if (!found) state.SkipWithError("cache miss");
        i = (i + 1) % kCards;
    }
}
BENCHMARK(BM_GetCardImageCacheHit)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_GetCardImage200Misses(benchmark::State& state) {
    Fixture& f = fixture();
    auto client = f.client();
    for (auto _ : state) {
        state.PauseTiming();
        f.clear_cache();
        state.ResumeTiming();
        std::latch all(kCards);
        std::atomic<int> found{0};
        for (int i = 0; i < kCards; ++i) {
            image_cache::get_card_image(client, card_id(i), "256x", "zhCN", [&](Result<std::string> source) {
                if (source.ok()) ++found;
                all.count_down();
            });
        }
        all.wait();
        if (found != kCards) state.SkipWithError("an image was not found");
    }
}
BENCHMARK(BM_GetCardImage200Misses)->Iterations(5)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
