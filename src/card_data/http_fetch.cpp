/*
 * Downloads one URL with libcurl and returns its body. Redirects are followed by the loop in
 * http_get rather than by curl, so each hop's address passes is_allowed_fetch_url: https with a
 * host, or plain http only to a loopback host. Every hop shares one deadline and one body cap, and
 * a redirect whose target is refused ends the fetch.
 */
#include "card_data/http_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace tarnwick::card_data {
namespace {

// hop counts redirects already followed, so ten are followed and a redirect answer at hop 10
// fails.
constexpr int kMaxRedirects = 10;

// curl_global_init must run once before other libcurl use; call_once makes that hold when several
// threads fetch.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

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

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    if (host == "[::1]") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&v4.s_addr);
        return bytes[0] == 127;
    }
    return false;
}

struct Sink {
    std::string body;
    size_t cap = 0;
    bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t bytes = size * count;
    // Checked before appending, so the body never exceeds the cap: with cap 10 and 8 bytes held, a
    // 4-byte chunk aborts. The flag tells this apart from curl's other write errors.
    if (sink->body.size() + bytes > sink->cap) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

std::string too_large_text(const std::string& url, size_t cap) {
    return "response body for url (" + url + ") is larger than " + std::to_string(cap) + " bytes";
}

}  // namespace

bool is_allowed_fetch_url(std::string_view url) {
    UrlParts parts;
    if (!parse_url(url, parts)) return false;
    if (parts.scheme == "https") return !parts.host.empty();
    if (parts.scheme == "http") return is_loopback_host(parts.host);
    return false;
}

Result<std::string> http_get(const FetchRequest& request) {
    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return make_error("failed to create the HTTP client");

    curl_slist* raw_headers = nullptr;
    for (const std::string& header : request.headers) raw_headers = curl_slist_append(raw_headers, header.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, &curl_slist_free_all);

    // One deadline for all hops: each request gets only the time left, so redirects cannot stretch
    // the total.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        if (!is_allowed_fetch_url(url)) return make_error("refused address for url (" + url + ")");
        UrlParts parts;
        // Its result is not checked: the call just above parsed the same URL.
        parse_url(url, parts);

        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return make_error("operation timed out for url (" + url + ")");

        Sink sink;
        sink.cap = request.max_body_bytes;
        char error_text[CURL_ERROR_SIZE] = {0};
        CURL* h = curl.get();
        // Reset drops the previous hop's options, such as the proxy override, so every option is
        // set again below.
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects come back to this loop instead of being followed by curl.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        // Lets curl refuse early when the server announces a larger size; write_body catches
        // bodies whose size is not announced.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
        // A proxy has no business relaying a request to this machine itself.
        if (parts.scheme == "http") curl_easy_setopt(h, CURLOPT_PROXY, "");

        CURLcode code = curl_easy_perform(h);
        // Tested before the result code, since an aborted write shows up as a write error.
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return make_error(too_large_text(url, request.max_body_bytes));
        if (code != CURLE_OK) {
            std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            return make_error("error sending request for url (" + url + "): " + detail);
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            // REDIRECT_URL is the target curl would have followed, resolved against the current
            // URL; null when the response named none.
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
            if (location == nullptr)
                return make_error("HTTP status " + std::to_string(status) + " without a location for url (" +
                                  url + ")");
            // The message quotes the URL first requested, not the current hop.
            if (hop >= kMaxRedirects) return make_error("too many redirects for url (" + request.url + ")");
            std::string next = location;
            if (!is_allowed_fetch_url(next))
                return make_error("refused redirect from url (" + url + ") to (" + next + ")");
            url = std::move(next);
            continue;
        }
        // Anything outside 2xx once redirects are done, such as 404 or 500, is an error naming the
        // URL that gave it.
        if (status < 200 || status > 299)
            return make_error("HTTP status " + std::to_string(status) + " for url (" + url + ")");
        return std::move(sink.body);
    }
}

}  // namespace tarnwick::card_data
