// A stand-in for the maker's API server on 127.0.0.1: records every request
// (method, path, the headers the program sets, body) and answers each through
// a handler the test sets; without one it answers 404.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace tarnwick::testing {

// A plain copy of one request as it arrived, made before the handler runs.
struct ApiRequest {
    std::string method;
    std::string path;
    std::string user_agent;
    std::string content_type;
    std::string body;
};

struct ApiReply {
    int status = 200;
    std::string body;
};

class ApiServer {
public:
    using Handler = std::function<ApiReply(const ApiRequest&)>;

    ApiServer() {
        // The handler is copied under the lock and called outside it, so a handler may call
        // requests() or set_handler without deadlock; the request is recorded only after the
        // handler returns, so a waiter wakes once the reply is known.
        auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            ApiRequest seen{request.method, request.path, request.get_header_value("User-Agent"),
                            request.get_header_value("Content-Type"), request.body};
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            ApiReply reply = handler ? handler(seen) : ApiReply{404, "not found"};
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(seen));
            }
            arrived_.notify_all();
            response.status = reply.status;
            response.set_content(reply.body, "application/json");
        };
        // The ".*" pattern routes every POST and GET path to the same recording handler.
        server_.Post(".*", handle);
        server_.Get(".*", handle);
        // A port of zero or less means no loopback port could be bound.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        // listen_ended_ lets the wait below stop even if listening ends without the server ever
        // reporting that it runs.
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            listen_ended_ = true;
        });
        while (!server_.is_running() && !listen_ended_)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // stop makes listen_after_bind return, so the join below can finish.
    ~ApiServer() {
        server_.stop();
        thread_.join();
    }

    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    void set_handler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // The address to hand the program as its API server (no trailing "/").
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A copy is returned so the caller reads it without holding the lock.
    std::vector<ApiRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Waits (bounded) until at least `count` requests have arrived.
    bool wait_for_requests(size_t count, std::chrono::milliseconds bound = kHangBound) {
        std::unique_lock lock(mutex_);
        // The predicate is rechecked on every wake; the result is false if the bound passes with
        // fewer than count requests recorded.
        return arrived_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> listen_ended_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    Handler handler_;
    std::vector<ApiRequest> requests_;
};

}  // namespace tarnwick::testing
