// Collects console lines for a test, from any thread, and restores the
// default console when it goes away.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {

struct ConsoleLine {
    Stream stream;
    std::string text;
    bool operator==(const ConsoleLine&) const = default;
};

class ConsoleCapture {
public:
    ConsoleCapture() {
        set_console_sink([this](Stream stream, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({stream, std::string(text)});
        });
    }
    ~ConsoleCapture() { set_console_sink({}); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<ConsoleLine> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& line : lines_) n += line.text == text;
        return n;
    }
    // Waits up to the time limit for a line to have been printed n times.
    bool wait_for(const std::string& text, size_t n = 1, std::chrono::milliseconds limit = kHangBound) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (count(text) < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<ConsoleLine> lines_;
};

}  // namespace tarnwick::testing
