// The GTK backend in the test's own process, on the test's X session: one
// window "main" configured like the program's (transparent, undecorated,
// above others, on every workspace, created hidden) showing a small page
// that passes every event it hears back to the test. The scenario runs on a
// thread of its own once the page is ready; the loop ends when it returns.
//
// The test binary is built like the program (the shell's objects linked in
// and exported) with the backend module beside it, so this is the real
// backend, WebKit page and bridge.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace tarnwick::testing {

using Json = nlohmann::ordered_json;

// The events the pages heard, in order; those of a window other than "main"
// are named "{label}:{event}".
class PageEvents {
public:
    void add(std::string name, Json payload);
    std::vector<Json> named(const std::string& name) const;
    size_t count(const std::string& name) const { return named(name).size(); }
    // Waits until at least `n` events of that name arrived.
    bool wait_for(const std::string& name, size_t n = 1, double seconds = 30.0) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::string, Json>> events_;
};

// The events the page listens to.
inline const std::vector<std::string> kPageEvents = {"hud-cursor-hover",        "hud-cursor-leave",
                                                     "game-hand-cursor",        "hs-selected-deck-update",
                                                     "desktop-preview-changed", "desktop-preview-closed"};

struct GtkScenario {
    // Extra managed state and listeners for the builder (the panel registry
    // and the program's commands are registered by the runner).
    std::function<void(shell::Builder&)> configure;
    std::function<void(const shell::AppHandle&, PageEvents&)> body;
};

// Runs the scenario; fails the test when the backend cannot start.
void run_gtk_scenario(const GtkScenario& scenario);

// The X window of "main" (found by its title), or 0.
uint32_t main_x_window();
// The X window with this title, or 0.
uint32_t x_window_titled(const std::string& title);

}  // namespace tarnwick::testing
