/*
 * Checks the HTTP fetch layer against a loopback test server: which URLs may be fetched at all,
 * what http_get returns for successes, error statuses, oversized bodies and redirects, and how the
 * streamed variant reports its head and body through a sink. Every request is built by
 * request_for, so each test sends the same user agent, a no-cache header, a ten-second timeout and
 * a body cap unless it passes another. The server records the requests it receives, so tests can
 * check both what was sent and what was never asked for.
 */
#include "http/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "card_data/loopback_server.hpp"

namespace tarnwick::http {
namespace {

using testing::LoopbackServer;
using testing::Reply;

// The default cap of 1024 is the number the "larger than 1024 bytes" check below expects; the
// 2048-byte body served at /big exceeds it.
FetchRequest request_for(const std::string& url, size_t cap = 1024) {
    FetchRequest request;
    request.url = url;
    request.user_agent = "Tarnwick-card-data/1";
    request.headers = {"Cache-Control: no-cache"};
    request.timeout = std::chrono::seconds(10);
    request.max_body_bytes = cap;
    return request;
}

TEST(FetchUrlRule, HttpsEverywherePlainHttpOnlyOnLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://storage.example.com/a/latest.json", true},
        {"http://127.0.0.1:8080/latest.json", true},
        {"http://127.8.9.10/latest.json", true},
        {"http://localhost/latest.json", true},
        {"http://LOCALHOST:1/x", true},
        {"http://[::1]:9/x", true},
        {"http://storage.example.com/latest.json", false},
        {"http://128.0.0.1/latest.json", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://127.0.0.1@example.com/x", false},
        {"http://localhost.example.com/x", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/x", false},
        {"latest.json", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_allowed_fetch_url(c.url), c.allowed);
    }
}

TEST(HttpGet, AnswersTheBodyOfA2xxAndSendsTheHeaders) {
    LoopbackServer server;
    server.serve("/ok", Reply{200, "hello"});
    auto body = http_get(request_for(server.url("/ok")));
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(*body, "hello");
    auto requests = server.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].user_agent, "Tarnwick-card-data/1");
    EXPECT_EQ(requests[0].cache_control, "no-cache");
}

// A non-2xx status is an error even when its body looks like valid data, as the 404 carrying a
// schema_version body shows.
TEST(HttpGet, FailuresAreNeverBodies) {
    LoopbackServer server;
    server.serve("/gone", Reply{404, "{\"schema_version\":1}"});
    server.serve("/broken", Reply{500, "oops"});
    server.serve("/moved", Reply{204, ""});
    server.serve("/big", Reply{200, std::string(2048, 'x')});
    // Redirects to a file URL or to plain http on a remote host must be refused. The relative
    // redirect from /hop to /ok stays on the loopback server and is followed.
    server.serve("/to-file", Reply{302, "", "file:///etc/passwd"});
    server.serve("/to-remote-http", Reply{302, "", "http://example.com/x"});
    server.serve("/hop", Reply{301, "", "/ok"});
    server.serve("/ok", Reply{200, "fine"});
    // /loop redirects to itself, so following it would never end; the call must fail instead.
    server.serve("/loop", Reply{302, "", "/loop"});

    EXPECT_NE(http_get(request_for(server.url("/gone"))).error().find("404"), std::string::npos);
    EXPECT_NE(http_get(request_for(server.url("/broken"))).error().find("500"), std::string::npos);
    EXPECT_TRUE(http_get(request_for(server.url("/moved"))).ok());  // 204 is a success with an empty body
    EXPECT_NE(http_get(request_for(server.url("/big"))).error().find("larger than 1024 bytes"),
              std::string::npos);
    EXPECT_FALSE(http_get(request_for(server.url("/to-file"))).ok());
    EXPECT_FALSE(http_get(request_for(server.url("/to-remote-http"))).ok());
    EXPECT_FALSE(http_get(request_for(server.url("/loop"))).ok());
    auto hop = http_get(request_for(server.url("/hop")));
    ASSERT_TRUE(hop.ok()) << hop.error();
    EXPECT_EQ(*hop, "fine");
    EXPECT_FALSE(http_get(request_for("file:///etc/passwd")).ok());

    // The refused redirect targets were never asked for.
    for (const auto& request : server.take_requests()) EXPECT_NE(request.path, "/etc/passwd");
}

TEST(HttpGet, ConnectionRefusedIsAFailure) {
    // The server exists only long enough to learn a free port. Once it is destroyed at the end of
    // the block, nothing listens there and the connect is refused.
    int port = 0;
    {
        LoopbackServer server;
        port = std::stoi(server.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    auto result = http_get(request_for("http://127.0.0.1:" + std::to_string(port) + "/x"));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("error sending request"), std::string::npos) << result.error();
}

// What a streamed GET hands its sink: the final answer's status, then its
// body in pieces.
struct Streamed {
    long status = 0;
    std::string body;
};
// Both lambdas capture streamed by reference. That holds because http_get_streamed has returned
// before streamed is copied out. If the call fails, TRY returns its error, so a partly filled body
// is never handed back.
Result<Streamed> get_streamed(FetchRequest request) {
    Streamed streamed;
    StreamSink sink;
    sink.on_head = [&](const ResponseHead& head) -> Result<void> {
        streamed.status = head.status;
        return success();
    };
    sink.on_chunk = [&](std::string_view chunk) -> Result<void> {
        streamed.body.append(chunk);
        return success();
    };
    TRY(http_get_streamed(request, sink));
    return streamed;
}

// http_proxy points at a port with no proxy, so any request routed through it would fail. Success
// therefore shows that the loopback request went direct. Caps of 0 and 1024 are both tried because
// the cap must not change this.
TEST(HttpGetStreamed, LoopbackNeverGoesThroughAProxyWhateverTheCap) {
    LoopbackServer server;
    server.serve("/ok", Reply{200, "direct"});
    // A proxy that is not there: a request sent to it fails.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    for (size_t cap : {size_t{0}, size_t{1024}}) {
        SCOPED_TRACE(cap);
        auto streamed = get_streamed(request_for(server.url("/ok"), cap));
        ASSERT_TRUE(streamed.ok()) << streamed.error();
        EXPECT_EQ(streamed->body, "direct");
    }
    ::unsetenv("http_proxy");
}

// With follow_redirects off, the 301 itself is the successful answer and /ok is never requested.
// The same path fetched with the request as request_for builds it ends at 200 "fine".
TEST(HttpGetStreamed, WithoutFollowingRedirectsA3xxIsTheAnswer) {
    LoopbackServer server;
    server.serve("/hop", Reply{301, "", "/ok"});
    server.serve("/ok", Reply{200, "fine"});
    FetchRequest request = request_for(server.url("/hop"));
    request.follow_redirects = false;
    auto streamed = get_streamed(request);
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_EQ(streamed->status, 301);
    for (const auto& asked : server.take_requests()) EXPECT_NE(asked.path, "/ok");

    auto followed = get_streamed(request_for(server.url("/hop")));
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "fine");
}

}  // namespace
}  // namespace tarnwick::http
