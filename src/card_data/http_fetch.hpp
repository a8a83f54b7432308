// Plain HTTP GET for the card data. Only https addresses are fetched, except
// loopback hosts (127.0.0.0/8, ::1, localhost), which may use plain http;
// redirects are followed under the same rule. A status outside 200-299 and a
// body over the request's size cap are failures, never bodies to parse.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::card_data {

struct FetchRequest {
    std::string url;
    std::string user_agent;
    std::vector<std::string> headers;  // "Name: value"
    std::chrono::milliseconds timeout{45'000};  // for the whole request, redirects included
    size_t max_body_bytes = 0;
};

// True for an absolute https address, or an http address whose host is a
// loopback address.
bool is_allowed_fetch_url(std::string_view url);

// The body of a 2xx answer, or the failure's text (transport error, time-out,
// refused address or redirect, non-2xx status, body over the cap).
Result<std::string> http_get(const FetchRequest& request);

}  // namespace tarnwick::card_data
