// Plain HTTP GET for the card data. Only https addresses are fetched, except
// loopback hosts (127.0.0.0/8, ::1, localhost), which may use plain http;
// redirects are followed under the same rule. A status outside 200-299 and a
// body over the request's size cap are failures, never bodies to parse.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::http {

struct FetchRequest {
    std::string url;
    std::string user_agent;
    std::vector<std::string> headers;           // "Name: value"
    std::chrono::milliseconds timeout{45'000};  // for the whole request, redirects included
    size_t max_body_bytes = 0;
    // False: a 3xx answer is the final one, handed to the caller like any
    // other status.
    bool follow_redirects = true;
};

// True for an absolute https address, or an http address whose host is a
// loopback address.
bool is_allowed_fetch_url(std::string_view url);

// The body of a 2xx answer, or the failure's text (transport error, time-out,
// refused address or redirect, non-2xx status, body over the cap).
Result<std::string> http_get(const FetchRequest& request);

// A streamed GET for bodies too large to hold (the updater's images). The
// final answer's status and announced length go to `on_head` before any of
// its body; each piece of the body then goes to `on_chunk` in order. Either
// one returning an error stops the transfer, and that error is the result,
// unchanged. Redirects are followed as above; the status is for `on_head` to
// judge. `max_body_bytes` caps the body only when it is not 0.
struct ResponseHead {
    std::string url;  // the address that answered (after redirects)
    long status = 0;
    std::optional<uint64_t> content_length;  // none when the answer announces no length
};
struct StreamSink {
    std::function<Result<void>(const ResponseHead&)> on_head;
    std::function<Result<void>(std::string_view)> on_chunk;
};
Result<void> http_get_streamed(const FetchRequest& request, const StreamSink& sink);

// A POST whose answer the caller judges. Redirects are not followed: a
// report must reach the address it was meant for, so a 3xx comes back like
// any other status. Only a 2xx answer's body is read (up to `max_body_bytes`,
// which must be set); any other answer is cut off after its head.
struct PostRequest {
    std::string url;
    std::string user_agent;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::chrono::milliseconds connect_timeout{0};  // 0: the library's own
    std::chrono::milliseconds timeout{10'000};     // for the whole request
    size_t max_body_bytes = 0;
};
struct PostReply {
    long status = 0;
    std::string body;  // empty unless the status is 2xx
    // The head arrived but the 2xx body could not be read whole (cut off,
    // over the cap): the reason, and `body` holds nothing.
    std::optional<std::string> body_error;
};
// Fails only when no answer head arrived (refused address, connection,
// time-out before the head).
Result<PostReply> http_post(const PostRequest& request);

// "404 Not Found": the code, a blank and the standard reason phrase (the code
// alone for a code without one).
std::string status_with_reason(long status);

}  // namespace tarnwick::http
