// A real HTTP server on 127.0.0.1 standing in for the object storage and the
// card-art render service: fixed answers by path, every request recorded, the
// most requests it ever had open at once, and a gate that holds answers back
// until the test opens it.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace tarnwick::testing {

struct ImageRequest {
    std::string path;
    std::string user_agent;
};

class ImageServer {
public:
    // Far more worker threads than the client may use, so that a client that
    // broke its limit would show it in max_open().
    static constexpr size_t kWorkers = 96;

    ImageServer() {
        server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::string body;
            int status = 404;
            {
                std::unique_lock lock(mutex_);
                requests_.push_back({request.path, request.get_header_value("User-Agent")});
                ++open_;
                max_open_ = std::max(max_open_, open_);
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return !held_all_ && !held_paths_.count(request.path); });
                auto found = replies_.find(request.path);
                if (found != replies_.end()) {
                    status = found->second.first;
                    body = found->second.second;
                }
                --open_;
            }
            response.status = status;
            response.set_content(body, "image/png");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            listen_ended_ = true;
        });
        while (!server_.is_running() && !listen_ended_)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ~ImageServer() {
        release();
        server_.stop();
        thread_.join();
    }

    ImageServer(const ImageServer&) = delete;
    ImageServer& operator=(const ImageServer&) = delete;

    void serve(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        replies_[path] = {status, std::move(body)};
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // While held, requests (all, or those for one path) stay open until
    // release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_all_ = true;
    }
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_paths_.insert(path);
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_all_ = false;
        held_paths_.clear();
        changed_.notify_all();
    }

    // Waits until `count` requests are open at once, or the bound passes.
    bool wait_open(size_t count, std::chrono::milliseconds bound = kHangBound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return open_ >= count; });
    }

    size_t max_open() {
        std::lock_guard lock(mutex_);
        return max_open_;
    }

    std::vector<std::string> take_paths() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> paths;
        for (const ImageRequest& request : requests_) paths.push_back(request.path);
        requests_.clear();
        return paths;
    }

    std::vector<ImageRequest> take_requests() {
        std::lock_guard lock(mutex_);
        return std::exchange(requests_, {});
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> listen_ended_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_all_ = false;
    std::set<std::string> held_paths_;
    size_t open_ = 0;
    size_t max_open_ = 0;
    std::map<std::string, std::pair<int, std::string>> replies_;
    std::vector<ImageRequest> requests_;
};

}  // namespace tarnwick::testing
