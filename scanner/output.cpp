#include "scanner/output.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "scanner/documents.hpp"

namespace scanner {
namespace {

enum Owner : int { kNobody = 0, kMainFlow = 1, kWatchdog = 2 };

std::atomic<int> g_output_owner{kNobody};

bool try_claim(int who) {
    int expected = kNobody;
    if (g_output_owner.compare_exchange_strong(expected, who)) return true;
    // The main flow keeps what it took; a watchdog's claim is its one write.
    return who == kMainFlow && expected == kMainFlow;
}

[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

[[noreturn]] void write_document_and_end(const std::string& code, const std::string& message) {
    ScannerResponse failure;
    failure.success = false;
    failure.error_code = code;
    failure.error_message = message;
    write_output(encode(failure) + "\n");
    finish();
}

std::thread::id g_main_thread;

bool on_main_flow_thread() { return std::this_thread::get_id() == g_main_thread; }

}  // namespace

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

void prepare_output() {
    ::signal(SIGPIPE, SIG_IGN);
    g_main_thread = std::this_thread::get_id();
}

bool claim_output() { return try_claim(kMainFlow); }

void write_output(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // Nobody reads any more (or standard output is unusable): the run is
        // over, and the helper's status is 0 whatever happened.
        if (n <= 0) ::_exit(0);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void finish() { ::_exit(0); }

void exitWithError(const std::string& code, const std::string& message) {
    if (!try_claim(on_main_flow_thread() ? kMainFlow : kWatchdog)) wait_for_the_end();
    write_document_and_end(code, message);
}

void Watchdog::cancel() const {
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->cancelled = true;
    state->wake.notify_all();
}

Watchdog arm_watchdog(std::chrono::milliseconds delay, std::string code, std::string message) {
    Watchdog watchdog{std::make_shared<Watchdog::State>()};
    const auto due = std::chrono::steady_clock::now() + delay;
    std::thread([state = watchdog.state, due, code = std::move(code), message = std::move(message)] {
        std::unique_lock lock(state->mutex);
        if (state->wake.wait_until(lock, due, [&] { return state->cancelled; })) return;
        // Claimed while the lock is held, so a cancel that returned before
        // this point wins, and one that comes after finds the claim made.
        if (!try_claim(kWatchdog)) return;
        lock.unlock();
        write_document_and_end(code, message);
    }).detach();
    return watchdog;
}

}  // namespace scanner
