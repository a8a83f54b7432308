/*
 * Wraps libcurl for outbound HTTP under one address policy: https to any host, plain http only to
 * a loopback host, and everything else refused. http_get_streamed makes one request per hop with
 * curl's own redirect following off, re-checking each Location against the policy and sharing one
 * deadline over all hops. Its header and body callbacks share a Transfer and pass the final
 * answer's head and body chunks to the caller's StreamSink. http_get buffers a 2xx body on top of
 * it, while http_post sends one request, follows no redirect and keeps only a 2xx body. curl's
 * global setup runs once before any handle is made.
 */
#include "http/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

namespace tarnwick::http {
namespace {

// Redirects followed per http_get_streamed call; the next redirect answer after that is an error.
constexpr int kMaxRedirects = 10;

// curl_global_init must run before other curl use and is not thread-safe, so call_once runs it
// exactly once even with concurrent callers.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Parses with curl's URL API, so the policy sees the same scheme and host that curl will use. Both
// come back lower-cased. A URL curl rejects, or one without a host, gives false, and `parts` may
// then be partly filled.
bool parse_url(std::string_view url, UrlParts& parts) {
    init_curl_once();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return false;
    std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    parts.scheme = scheme;
    curl_free(scheme);
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    parts.host = host;
    curl_free(host);
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return true;
}

// Accepts the name localhost, the bracketed IPv6 loopback as curl reports it, and any dotted IPv4
// address starting with 127, such as 127.0.0.5. Names are not resolved, so any other name is
// refused.
bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    if (host == "[::1]") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // s_addr is in network order, so its first byte is the first dotted number.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&v4.s_addr);
        return bytes[0] == 127;
    }
    return false;
}

std::string too_large_text(const std::string& url, size_t cap) {
    return "response body for url (" + url + ") is larger than " + std::to_string(cap) + " bytes";
}

// One transfer's state, shared by curl's header and body callbacks.
struct Transfer {
    // Lets the header callback read the status and length that curl has parsed so far.
    CURL* handle = nullptr;
    std::string url;
    const StreamSink* sink = nullptr;
    size_t cap = 0;       // 0: no cap
    size_t received = 0;  // body bytes of the final answer
    bool follow_redirects = true;
    // Set when the final head is a 3xx that is being followed; on_body then discards that answer's
    // body.
    bool redirect = false;
    bool too_large = false;
    // The sink's error after a callback aborted the transfer; it takes precedence over curl's own
    // code.
    std::optional<Error> sink_error;
};

// Curl calls a header callback once per header line, and the empty line ends
// a header block. The status of the answer whose block `line` ends; none
// while the block goes on, and none for an interim (1xx) answer, whose block
// is followed by the real one.
std::optional<long> status_of_ended_head(CURL* handle, std::string_view line) {
    // A header block ends at a bare line terminator. For example, the empty line after "HTTP/1.1
    // 100 Continue" gives nullopt, and the empty line ending the following 200 block gives 200.
    if (line != "\r\n" && line != "\n") return std::nullopt;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return std::nullopt;
    return status;
}

// Redirects are passed over; the final answer's head goes to the sink before
// its body.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::optional<long> ended = status_of_ended_head(transfer->handle, std::string_view(data, bytes));
    if (!ended) return bytes;
    const long status = *ended;
    // With following off, a 3xx is a final answer and goes to the sink like any other.
    if (status >= 300 && status < 400 && transfer->follow_redirects) {
        transfer->redirect = true;
        return bytes;
    }
    // Stays -1 when the answer has no Content-Length, which becomes nullopt in the head.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    ResponseHead head{transfer->url, status,
                      length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt};
    if (transfer->sink->on_head) {
        auto accepted = transfer->sink->on_head(head);
        if (!accepted.ok()) {
            transfer->sink_error = std::move(accepted).take_error();
            return 0;  // aborts the transfer
        }
    }
    return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->redirect) return bytes;  // a redirect's own body is never read
    // Only the final answer's body counts. With a cap of 1000, 900 bytes received and a 200-byte
    // chunk, the transfer aborts with too_large set and none of the chunk reaches the sink.
    if (transfer->cap != 0 && transfer->received + bytes > transfer->cap) {
        transfer->too_large = true;
        return 0;
    }
    transfer->received += bytes;
    if (transfer->sink->on_chunk) {
        auto written = transfer->sink->on_chunk(std::string_view(data, bytes));
        if (!written.ok()) {
            transfer->sink_error = std::move(written).take_error();
            return 0;
        }
    }
    return bytes;
}

// One POST's state, shared by curl's header and body callbacks.
struct PostTransfer {
    CURL* handle = nullptr;
    size_t cap = 0;
    // Still false after perform means no answer head arrived, so the request itself failed.
    bool head_seen = false;
    // True only for a 2xx status; other answers are cut off before their body, so on_post_body
    // then never runs.
    bool read_body = false;
    bool too_large = false;
    PostReply reply;
};

size_t on_post_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<PostTransfer*>(user);
    const size_t bytes = size * count;
    const std::optional<long> ended = status_of_ended_head(transfer->handle, std::string_view(data, bytes));
    if (!ended) return bytes;
    const long status = *ended;
    transfer->head_seen = true;
    transfer->reply.status = status;
    transfer->read_body = status >= 200 && status <= 299;
    // Nothing of another answer is wanted: stop before its body.
    return transfer->read_body ? bytes : 0;
}

size_t on_post_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<PostTransfer*>(user);
    const size_t bytes = size * count;
    // Unlike the GET cap, 0 does not mean unlimited here: any body at all exceeds a cap of 0.
    if (transfer->reply.body.size() + bytes > transfer->cap) {
        transfer->too_large = true;
        return 0;
    }
    transfer->reply.body.append(data, bytes);
    return bytes;
}

}  // namespace

bool is_allowed_fetch_url(std::string_view url) {
    UrlParts parts;
    if (!parse_url(url, parts)) return false;
    if (parts.scheme == "https") return !parts.host.empty();
    if (parts.scheme == "http") return is_loopback_host(parts.host);
    return false;
}

Result<void> http_get_streamed(const FetchRequest& request, const StreamSink& sink) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return make_error("failed to create the HTTP client");

    curl_slist* raw_headers = nullptr;
    for (const std::string& header : request.headers)
        raw_headers = curl_slist_append(raw_headers, header.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, &curl_slist_free_all);

    // One deadline covers all hops; each hop gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        if (!is_allowed_fetch_url(url)) return make_error("refused address for url (" + url + ")");
        UrlParts parts;
        // Parsed again only for the scheme; the policy check above already showed the URL parses.
        parse_url(url, parts);

        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return make_error("operation timed out for url (" + url + ")");

        Transfer transfer;
        transfer.sink = &sink;
        transfer.cap = request.max_body_bytes;
        transfer.follow_redirects = request.follow_redirects;
        char error_text[CURL_ERROR_SIZE] = {0};
        CURL* h = curl.get();
        transfer.handle = h;
        transfer.url = url;
        // Reset drops the previous hop's options and callbacks, so every option is set again
        // below.
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // curl must not follow Location itself, or a redirect target would be fetched without the
        // policy check at the loop's top.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl's timeouts from relying on signals, which matters when several threads run
        // transfers.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        if (request.max_body_bytes != 0)
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
        // A proxy has no business relaying a request to this machine itself.
        if (parts.scheme == "http") curl_easy_setopt(h, CURLOPT_PROXY, "");

        CURLcode code = curl_easy_perform(h);
        // Checked first because an abort from a callback shows up as a curl write error, which
        // would hide the sink's own error.
        if (transfer.sink_error) return std::move(*transfer.sink_error);
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return make_error(too_large_text(url, request.max_body_bytes));
        if (code != CURLE_OK) {
            std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            return make_error("error sending request for url (" + url + "): " + detail);
        }
        // A non-redirect answer has already been streamed to the sink in full.
        if (!transfer.redirect) return success();

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // curl still resolves the Location header against the current URL even though it does not
        // follow it.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr)
            return make_error("HTTP status " + std::to_string(status) + " without a location for url (" +
                              url + ")");
        // hop counts redirects already followed, so hops 0 to 9 may redirect and a redirect on hop
        // 10 fails; the message names the first URL.
        if (hop >= kMaxRedirects) return make_error("too many redirects for url (" + request.url + ")");
        std::string next = location;
        if (!is_allowed_fetch_url(next))
            return make_error("refused redirect from url (" + url + ") to (" + next + ")");
        url = std::move(next);
    }
}

// Keeps only the body of a 2xx final answer; any other status becomes an error in on_head, which
// aborts before that body is read.
Result<std::string> http_get(const FetchRequest& request) {
    // A cap of 0 here means that no body at all is accepted.
    const size_t cap = request.max_body_bytes;
    std::string body;
    StreamSink sink;
    sink.on_head = [&](const ResponseHead& head) -> Result<void> {
        if (head.status < 200 || head.status > 299)
            return make_error("HTTP status " + std::to_string(head.status) + " for url (" + head.url + ")");
        return success();
    };
    sink.on_chunk = [&](std::string_view chunk) -> Result<void> {
        if (body.size() + chunk.size() > cap) return make_error(too_large_text(request.url, cap));
        body.append(chunk);
        return success();
    };
    TRY(http_get_streamed(request, sink));
    return body;
}

Result<PostReply> http_post(const PostRequest& request) {
    init_curl_once();
    // Checked once only, because no redirect is followed: a 3xx comes back as a reply with that
    // status and no body.
    if (!is_allowed_fetch_url(request.url))
        return make_error("refused address for url (" + request.url + ")");
    UrlParts parts;
    parse_url(request.url, parts);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return make_error("failed to create the HTTP client");

    curl_slist* raw_headers = nullptr;
    for (const std::string& header : request.headers)
        raw_headers = curl_slist_append(raw_headers, header.c_str());
    // curl would otherwise wait for a "100 Continue" before sending a larger body.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, &curl_slist_free_all);

    PostTransfer transfer;
    transfer.cap = request.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    transfer.handle = h;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl reads the body from request.body's buffer during perform without copying it, so the
    // buffer must stay unchanged until perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // A connect timeout of 0 or less leaves curl's own default in place.
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_post_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_post_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    if (parts.scheme == "http") curl_easy_setopt(h, CURLOPT_PROXY, "");

    CURLcode code = curl_easy_perform(h);
    // No head means the request never got an answer; a head followed by a deliberate abort does
    // not reach this branch.
    if (!transfer.head_seen) {
        std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return make_error("error sending request for url (" + request.url + "): " + detail);
    }
    // A non-2xx answer still makes the call succeed: its status comes back with an empty body,
    // even though curl reported the abort.
    if (!transfer.read_body) return std::move(transfer.reply);
    // Body problems do not fail the call: the status stays, the partial body is dropped, and
    // body_error says why.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        transfer.reply.body.clear();
        transfer.reply.body_error = too_large_text(request.url, request.max_body_bytes);
    } else if (code != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        transfer.reply.body.clear();
        transfer.reply.body_error = "error decoding response body for url (" + request.url + "): " + detail;
    }
    return std::move(transfer.reply);
}

// Formats a status with its reason phrase, so 404 gives "404 Not Found". A code missing from the
// table, such as 299, gives just "299". The table is scanned in order.
std::string status_with_reason(long status) {
    static const std::pair<long, const char*> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status) return std::to_string(status) + " " + phrase;
    }
    return std::to_string(status);
}

}  // namespace tarnwick::http
