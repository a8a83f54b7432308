// One usage event, the unit the usage worker queues and uploads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick::client_events {

inline constexpr const char* kUsageVersion = "0.2.72";
inline constexpr const char* kUsagePlatform = "macos";
inline constexpr const char* kUsageEnvironment = "production";

struct Event {
    std::string id;
    std::string session_id;
    std::string name;
    uint64_t occurred_at = 0;  // Unix milliseconds
    std::string version = kUsageVersion;
    std::string platform = kUsagePlatform;
    std::string environment = kUsageEnvironment;

    bool operator==(const Event&) const = default;
};

// The seven keys in field order.
nlohmann::ordered_json event_to_json(const Event& event);

}  // namespace tarnwick::client_events
