// tarnwick-scanner-mac: started by the main program whenever it needs what
// only the running game holds. It finds the game, obtains the right to read
// its memory, reads through one game reader and writes JSON documents on
// standard output. It writes nothing else, keeps nothing between runs and
// always ends with status 0: failures travel as documents.
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scanner/authorization.hpp"
#include "scanner/documents.hpp"
#include "scanner/game_process.hpp"
#include "scanner/game_reader.hpp"
#include "scanner/output.hpp"
#include "scanner/scans.hpp"

namespace scanner {
namespace {

constexpr std::chrono::milliseconds kScanWatchdog{12'000};
constexpr const char* kScanTimeoutMessage =
    "Hearthstone memory scan did not respond. Open 'My Collection' and retry.";
constexpr std::chrono::milliseconds kObserveTickPause{100};

enum class Mode { Check, AuthorizeOnly, CollectionScan, ActiveDeck, Observe };

struct Options {
    Mode mode = Mode::CollectionScan;
    std::string match_type;
};

Options parse_options(const std::vector<std::string_view>& args) {
    bool check = false, authorize = false, active = false, observe = false, match_type_seen = false;
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--check")
            check = true;
        else if (args[i] == "--authorize-only")
            authorize = true;
        else if (args[i] == "--active-deck")
            active = true;
        else if (args[i] == "--observe-game")
            observe = true;
        else if (args[i] == "--match-type" && !match_type_seen) {
            match_type_seen = true;
            if (i + 1 < args.size()) options.match_type = std::string(args[i + 1]);
        }
    }
    if (check)
        options.mode = Mode::Check;
    else if (authorize)
        options.mode = Mode::AuthorizeOnly;
    else if (observe)
        options.mode = Mode::Observe;
    else if (active)
        options.mode = Mode::ActiveDeck;
    return options;
}

std::string empty_success() {
    ScannerResponse response;
    response.success = true;
    return encode(response);
}

// Writes the run's one document, unless a watchdog got there first.
[[noreturn]] void write_final(const std::string& bytes) {
    if (claim_output())
        write_output(bytes);
    else
        for (;;) ::pause();
    finish();
}

[[noreturn]] void observe(GameMemorySource& source, const GameReader& reader, pid_t game_pid,
                          const Watchdog& watchdog) {
    const pid_t parent = ::getppid();
    ObservationState state;
    while (::getppid() == parent && is_process_running(game_pid)) {
        refresh(source);
        GameObservation observation =
            observeTick(reader, state, game_is_frontmost(reader, game_pid), std::chrono::steady_clock::now());
        // The watchdog guards the first tick's reads only.
        watchdog.cancel();
        if (!claim_output())
            for (;;) ::pause();
        write_output(encode(observation) + "\n");
        std::this_thread::sleep_for(kObserveTickPause);
    }
    finish();
}

[[noreturn]] void run(const Options& options) {
    if (options.mode == Mode::Check) write_final(empty_success() + "\n");
    // The first read of the game's memory may stall like any scan, so it runs
    // under a scan watchdog of its own; that one ends before the
    // authorization, whose prompt has a longer time of its own.
    Watchdog first_read = arm_watchdog(kScanWatchdog, "SCAN_TIMEOUT", kScanTimeoutMessage);
    GameMemorySource source = game_memory_source_from_environment();
    first_read.cancel();
    if (options.mode == Mode::AuthorizeOnly) {
        authorizeMemoryAccess(true, source.memory->system);
        write_final(empty_success());
    }
    auto pid = findHearthstonePid();
    if (!pid) exitWithError("GAME_NOT_RUNNING", "Hearthstone process not found");
    authorizeMemoryAccess(options.mode == Mode::CollectionScan, source.memory->system);
    Watchdog watchdog = arm_watchdog(kScanWatchdog, "SCAN_TIMEOUT", kScanTimeoutMessage);
    refresh(source);
    GameReader reader{&source};
    switch (options.mode) {
        case Mode::CollectionScan: {
            ScannerResponse response = scanCollection(reader);
            watchdog.cancel();
            write_final(encode(response) + "\n");
        }
        case Mode::ActiveDeck: {
            std::string list = encode(extractActiveDecks(reader, options.match_type));
            watchdog.cancel();
            write_final(list + "\n");
        }
        default:
            observe(source, reader, *pid, watchdog);
    }
}

}  // namespace
}  // namespace scanner

int main(int argc, char** argv) {
    scanner::prepare_output();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    scanner::run(scanner::parse_options(args));
}
