// The usage service: its start-up (the switch from the marker file, the
// session id, the channel, the worker thread and "app_open") and the worker
// that owns the pending events, keeps them in client-events.json and uploads
// them in batches, removing only what the server acknowledges.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "client_events/event.hpp"
#include "client_events/usage_channel.hpp"
#include "client_events/usage_queue.hpp"

namespace tarnwick::client_events {

inline constexpr uint64_t kOldestKeptEventMs = 604'800'000;  // 7 days
inline constexpr uint64_t kNewestKeptEventMs = 300'000;      // 5 minutes ahead
inline constexpr size_t kMostPendingEvents = 2000;
inline constexpr size_t kUploadBatchSize = 50;
inline constexpr std::chrono::milliseconds kReceiveWait{30'000};
inline constexpr std::chrono::milliseconds kLeastUploadGap{60'000};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct UsageWorkerSettings {
    std::string api_base;  // the maker's API server, without a trailing "/"
    std::chrono::milliseconds receive_wait = kReceiveWait;
    // The clock of the minute between upload attempts; steady_clock when empty.
    MonotonicClock monotonic_now;
};

// What the worker thread owns.
struct UsageWorker {
    UsageWorkerSettings settings;
    std::filesystem::path queue_path;
    UsageQueue queue;
    std::optional<std::chrono::steady_clock::time_point> last_attempt;
};

// One received message applied to the queue: an event is appended unless its
// id is already pending or usage events are off; Clear drops everything.
// Returns whether the queue changed.
bool apply_usage_message(UsageQueue& queue, UsageMessage message, bool enabled);

// Keeps the events stamped from 7 days before now to 5 minutes after it, then
// drops the oldest beyond 2000.
void prune_usage_queue(UsageQueue& queue, uint64_t now_ms);

// The worker's start: the data directory made, the queue loaded. Errors: the
// operating system's text (and those of load_usage_queue).
Result<UsageWorker> open_usage_worker(const std::filesystem::path& data_dir,
                                      const std::optional<std::string>& client_id,
                                      UsageWorkerSettings settings);

enum class TurnEnd { Continue, ChannelClosed };

// One turn: wait for a message, apply it, prune, save when anything changed,
// then upload the oldest batch when one is pending and the last attempt is at
// least a minute old. An error (a failed save) ends the worker.
Result<TurnEnd> run_usage_turn(UsageWorker& worker, UsageReceiver& receiver);

// Once per process (later calls find the slots filled and do nothing): fills
// the data directory and session id slots, reads the switch from the marker
// file, creates the channel, starts the worker thread and records "app_open".
void start_usage_service(const std::filesystem::path& data_dir, std::optional<std::string> client_id,
                         const std::string& api_base);

// Body of the worker thread: runs the worker and prints
// "[Usage] Background reporting stopped: {}" when it fails.
void usage_thread_main(UsageReceiver receiver, std::filesystem::path data_dir,
                       std::optional<std::string> client_id, UsageWorkerSettings settings);
Result<void> run_usage_worker(UsageReceiver& receiver, const std::filesystem::path& data_dir,
                              const std::optional<std::string>& client_id, UsageWorkerSettings settings);

// A copy of the worker's pending events after its latest turn (tests and
// diagnostics).
std::vector<Event> pending_usage_events();

}  // namespace tarnwick::client_events
