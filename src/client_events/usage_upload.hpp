// One upload of usage events to the maker's API server and the rule that
// decides whether the server took the batch.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "client_events/event.hpp"

namespace tarnwick::client_events {

inline constexpr const char* kUploadPath = "/api/v1/client-events";
inline constexpr const char* kUploadUserAgent = "Desktop-Usage/0.2.72";
inline constexpr const char* kProductName = "tarnwick";
inline constexpr std::chrono::milliseconds kUploadConnectTimeout{3'000};
inline constexpr std::chrono::milliseconds kUploadTimeout{5'000};
inline constexpr size_t kLargestAckBytes = 1'048'576;

// The server's answer: both keys required, unknown keys skipped.
struct Ack {
    bool success = false;
    std::vector<std::string> accepted_ids;
};

// {"events":[...],"installation_id":...,"product":"tarnwick"}, every object's
// keys in sorted order, compact.
std::string usage_upload_body(const std::vector<Event>& batch, const std::string& installation_id);

// Errors name the line and column and "struct Ack".
Result<Ack> parse_ack(std::string_view text);

// POSTs the body to {api_base}/api/v1/client-events and answers the accepted
// ids. Every answer outside 2xx fails (before its body is read), and so do a
// body that cannot be read or parsed and "success" false ("Usage request was
// not acknowledged").
Result<std::vector<std::string>> upload_usage_batch(const std::string& api_base, const std::string& body);

// Delivered only when the distinct batch ids and the distinct accepted ids
// are the same set; else "Usage batch was not fully acknowledged".
Result<void> check_batch_acknowledged(const std::vector<Event>& batch,
                                      const std::vector<std::string>& accepted);

}  // namespace tarnwick::client_events
