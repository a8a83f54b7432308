// The usage service: its start-up (the switch from the marker file, the
// session id, the channel, the worker thread and "app_open") and the worker
// that owns the pending events. The worker keeps them in memory for now; the
// queue file and the uploader take their place in run_usage_worker's turn.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "client_events/event.hpp"
#include "client_events/usage_channel.hpp"

namespace tarnwick::client_events {

inline constexpr uint64_t kOldestKeptEventMs = 604'800'000;  // 7 days
inline constexpr uint64_t kNewestKeptEventMs = 300'000;      // 5 minutes ahead
inline constexpr size_t kMostPendingEvents = 2000;
inline constexpr std::chrono::milliseconds kReceiveWait{30'000};

struct UsageQueue {
    std::string installation_id;
    std::vector<Event> pending;  // oldest first
};

// One received message applied to the queue: an event is appended unless its
// id is already pending or usage events are off; Clear drops everything.
// Returns whether the queue changed.
bool apply_usage_message(UsageQueue& queue, UsageMessage message, bool enabled);

// Keeps the events stamped from 7 days before now to 5 minutes after it, then
// drops the oldest beyond 2000.
void prune_usage_queue(UsageQueue& queue, uint64_t now_ms);

// Once per process (later calls find the slots filled and do nothing): fills
// the data directory and session id slots, reads the switch from the marker
// file, creates the channel, starts the worker thread and records "app_open".
void start_usage_service(const std::filesystem::path& data_dir, std::optional<std::string> client_id);

// Body of the worker thread: runs the worker and prints
// "[Usage] Background reporting stopped: {}" when it fails.
void usage_thread_main(UsageReceiver receiver, std::filesystem::path data_dir,
                       std::optional<std::string> client_id);
Result<void> run_usage_worker(UsageReceiver& receiver, const std::filesystem::path& data_dir,
                              const std::optional<std::string>& client_id);

// A copy of the worker's pending events after its latest turn (tests and
// diagnostics).
std::vector<Event> pending_usage_events();

}  // namespace tarnwick::client_events
