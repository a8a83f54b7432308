// The card-image cache: a cache hit (one existence test, one read, the PNG
// test) and a burst of 200 misses against a loopback server that answers at
// once, limited to 8 downloads at a time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "base/atomic_write.hpp"
#include "card_data/store.hpp"
#include "image_cache/cache_dir.hpp"
#include "image_cache/commands.hpp"
#include "image_cache/png_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// Number of distinct card ids in both benchmarks; the hit loop cycles through them and the miss
// benchmark requests all of them in one burst.
constexpr int kCards = 200;

// Gives ids BENCH_0 to BENCH_199, so each request in a burst names a different card.
std::string card_id(int i) { return "BENCH_" + std::to_string(i); }

// A minimal HTTP server that answers every GET at once with the PNG. Its
// listen queue is deep enough for a burst of connections, so no connection
// waits for a dropped handshake to be sent again.
struct PngServer {
    // Kept well above kCards, so the 200 near-simultaneous connects of one burst fit in the queue.
    static constexpr int kBacklog = 512;
    int listener = -1;
    int port = 0;
    std::string response;
    std::thread thread;
    std::atomic<bool> stopping{false};

    explicit PngServer(const std::string& png) {
        // The whole response is built once and reused for every connection; Content-Length comes
        // from the PNG's byte count.
        response =
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) +
            "\r\nConnection: close\r\n\r\n" + png;
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays zero, so the kernel picks a free one; getsockname below reads back the
        // port it chose.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, kBacklog);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // The accept thread hands each connection to its own detached thread, so one slow answer
        // never holds up the next accept.
        thread = std::thread([this] {
            for (;;) {
                int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                // The destructor sets stopping and then shuts the listener down, which wakes
                // accept4; anything accepted after that point is closed unanswered.
                if (stopping) {
                    if (connection >= 0) ::close(connection);
                    return;
                }
                // A failed accept while not stopping is just retried.
                if (connection < 0) continue;
                std::thread([this, connection] { answer(connection); }).detach();
            }
        });
    }

    void answer(int connection) const {
        std::string request;
        char buffer[4096];
        // Reads only until the end of the headers; if the peer closes or errors first, the
        // response is still sent.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        size_t sent = 0;
        // Loops because write may send only part of the response.
        while (sent < response.size()) {
            ssize_t n = ::write(connection, response.data() + sent, response.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::close(connection);
    }

    ~PngServer() {
        // Must come before shutdown so the woken accept thread sees it and returns instead of
        // looping.
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
    }
};

struct Fixture {
    fs::path home;
    std::string png = testing::make_png(256, 372);
    // Declared after png, so png is already built when the server copies it into its response.
    PngServer server{png};

    Fixture() {
        home = fs::temp_directory_path() / ("tarnwick-image-bench-" + std::to_string(::getpid()));
        fs::create_directories(home);
        // Points HOME at the temporary directory for this whole process.
        setenv("HOME", home.c_str(), 1);
        auto state = std::make_shared<card_data::CardDataState>(card_data::builtin_card_data_state());
        card_data::install_card_data_for_test(state);
    }

    ~Fixture() { fs::remove_all(home); }

    std::shared_ptr<const image_cache::ImageClient> client() const {
        auto client = std::make_shared<image_cache::ImageClient>();
        client->render_base = "http://127.0.0.1:" + std::to_string(server.port);
        return client;
    }

    // Removing every file means the next request for any id is a miss.
    void clear_cache() {
        for (const auto& entry : fs::directory_iterator(image_cache::card_image_cache_dir()))
            fs::remove(entry.path());
    }
};

Fixture& fixture() {
    // Never deleted, so ~Fixture and ~PngServer do not run and the server stays up for every
    // benchmark.
    static Fixture* instance = new Fixture();
    return *instance;
}

void BM_GetCardImageCacheHit(benchmark::State& state) {
    Fixture& f = fixture();
    auto client = f.client();
    f.clear_cache();
    // Fill the cache once through the command itself.
    for (int i = 0; i < kCards; ++i) {
        // Each fill request waits on its own promise, so the 200 downloads run one after another.
        std::promise<void> done;
        image_cache::get_card_image(client, card_id(i), "256x", "zhCN",
                                    [&](Result<std::string>) { done.set_value(); });
        done.get_future().wait();
    }
    int i = 0;
    for (auto _ : state) {
        bool found = false;
        // found is read as soon as the call returns, so an iteration counts as a hit only if the
        // callback ran before then.
        image_cache::get_card_image(client, card_id(i), "256x", "zhCN",
                                    [&](Result<std::string> source) { found = source.ok(); });
        if (!found) state.SkipWithError("cache miss");
        i = (i + 1) % kCards;
    }
}
// Ten repetitions with only mean, median and deviation reported.
BENCHMARK(BM_GetCardImageCacheHit)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_GetCardImage200Misses(benchmark::State& state) {
    Fixture& f = fixture();
    auto client = f.client();
    for (auto _ : state) {
        // Clearing the cache is excluded from the timed part.
        state.PauseTiming();
        f.clear_cache();
        state.ResumeTiming();
        // Each callback counts down once, so wait returns only after all 200 answers.
        std::latch all(kCards);
        // Atomic because callbacks may run on other threads.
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
// Real time, since the downloads run off this thread and its CPU time would miss them.
BENCHMARK(BM_GetCardImage200Misses)
    ->Iterations(5)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
