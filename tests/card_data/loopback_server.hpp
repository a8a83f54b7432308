// A real HTTP server on 127.0.0.1 for the card-data tests: serves fixed
// answers by path and records every request it receives.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

struct RecordedRequest {
    std::string path;
    std::string user_agent;
    std::string cache_control;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string location;  // for redirects
};

class LoopbackServer {
public:
    LoopbackServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({request.path, request.get_header_value("User-Agent"),
                                     request.get_header_value("Cache-Control")});
                auto found = replies_.find(request.path);
                if (found == replies_.end()) {
                    reply.status = 404;
                    reply.body = "not found";
                } else {
                    reply = found->second;
                }
            }
            response.status = reply.status;
            if (!reply.location.empty()) response.set_header("Location", reply.location);
            response.set_content(reply.body, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            listen_ended_ = true;
        });
        // Until the accept loop runs, stop() would miss it and the destructor
        // would wait forever, so wait for it however slow the machine is
        // (or for listening to have failed).
        while (!server_.is_running() && !listen_ended_)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void serve(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::vector<RecordedRequest> take_requests() {
        std::lock_guard lock(mutex_);
        return std::exchange(requests_, {});
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> listen_ended_{false};
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tarnwick::testing
