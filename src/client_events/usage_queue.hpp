// client-events.json: the usage worker's pending events, kept on disk so they
// survive restarts. Compact JSON {"installation_id", "pending"} with each
// event's keys in field order; read strictly (both keys and all seven event
// keys required, any order, unknown keys skipped, a repeated key refused).
//
// A queue file that cannot be used (over 1 MiB, or not a queue) is moved
// aside as "client-events.json.bad-<unix seconds>" and a fresh queue starts,
// so one damaged file never stops usage reporting for every later launch;
// its bytes are kept for inspection, never overwritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "client_events/event.hpp"

namespace tarnwick::client_events {

inline constexpr const char* kQueueFileName = "client-events.json";
inline constexpr const char* kSetAsideSuffix = ".bad-";
inline constexpr uint64_t kLargestQueueFileBytes = 1'048'576;

struct UsageQueue {
    std::string installation_id;
    std::vector<Event> pending;  // oldest first

    bool operator==(const UsageQueue&) const = default;
};

std::string serialize_usage_queue(const UsageQueue& queue);
// Errors name the line and column and the record ("struct Queue",
// "struct Event").
Result<UsageQueue> parse_usage_queue(std::string_view text);

// The queue to start with. No file (or a status that cannot be read): a new
// queue with the client id, or a fresh random id, and nothing written. A file
// over the size limit or one that does not parse: moved aside with one
// console line, then a new queue as before. Errors: the operating system's
// text of a failed read or of a failed move aside.
Result<UsageQueue> load_usage_queue(const std::filesystem::path& path,
                                    const std::optional<std::string>& client_id);

// Replaces the file whole through the atomic write.
Result<void> persist_usage_queue(const UsageQueue& queue, const std::filesystem::path& path);

}  // namespace tarnwick::client_events
