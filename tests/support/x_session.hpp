// An X server of the test's own (Xvfb), with the openbox window manager and
// the xcompmgr compositing manager on it when asked, so tests see windows
// the way a desktop shows them: reparented, stacked, focused and iconified by
// a window manager that keeps the EWMH properties. DISPLAY points at it
// while the session lives. Every wait is bounded; the destructor ends what
// the session started.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tarnwick::testing {

struct XSessionOptions {
    bool window_manager = true;
    bool compositor = true;
    int width = 1920;
    int height = 1080;
};

class XSession {
public:
    explicit XSession(XSessionOptions options = {});
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& display() const { return display_; }

private:
    void end();

    std::string display_;
    std::vector<pid_t> started_;  // in start order; ended in reverse
    std::unique_ptr<ScopedEnv> display_env_;
};

// Waits until the condition holds, checking every 20 ms, for at most
// `seconds`; answers whether it held.
template <typename Condition>
bool wait_until(Condition condition, double seconds = 30.0);

// A program of our own or of the system started in the background with
// standard output and error on /dev/null; fails the test run when it cannot
// start.
pid_t start_background(const std::vector<std::string>& argv);
// SIGTERM, then SIGKILL when it has not ended within 5 s; reaps it.
void end_process(pid_t pid);

// Root-window and window properties of the session's display, read with a
// fresh connection each time (tests call these from any thread).
std::vector<uint32_t> root_property_32(const std::string& name);
std::vector<uint32_t> window_property_32(uint32_t window, const std::string& name);
std::vector<std::string> atom_names(const std::vector<uint32_t>& atoms);
// The active window per the window manager (_NET_ACTIVE_WINDOW), or 0.
uint32_t active_window();
// The input-shape rectangles of a window (the whole window when it has no
// shape of its own).
struct XRect {
    int x, y, width, height;
};
std::vector<XRect> input_shape(uint32_t window);
// The top-level client window of the process, by _NET_WM_PID (0 when none).
uint32_t client_window_of(pid_t pid);
// The window's area in root coordinates, or none when it is gone.
std::optional<XRect> window_area(uint32_t window);
// Mapped, with every ancestor mapped too.
bool window_viewable(uint32_t window);

// Counts the structure and input-shape events of one window from the moment
// it is made; counts() takes in what arrived so far.
class XWindowWatch {
public:
    explicit XWindowWatch(uint32_t window);
    ~XWindowWatch();
    XWindowWatch(const XWindowWatch&) = delete;
    XWindowWatch& operator=(const XWindowWatch&) = delete;

    struct Counts {
        int maps = 0;
        int unmaps = 0;
        int configures = 0;
        // Configure events that moved or resized the window (restacking and
        // repeated geometry do not count).
        int moves_or_resizes = 0;
        int shapes = 0;
    };
    Counts counts();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarnwick::testing

#include <chrono>
#include <thread>

namespace tarnwick::testing {
template <typename Condition>
bool wait_until(Condition condition, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
}  // namespace tarnwick::testing
