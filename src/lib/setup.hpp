// The setup hook: called once on the main thread when the loop is ready and
// window "main" exists. It starts everything that runs in the background for
// the life of the process and returns quickly; only the asset-scope step can
// fail it (and that failure is fatal).
#pragma once

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick {

Result<void> setup_app(const shell::AppHandle& app);

// The application-wide window-event listener: window "main" gaining focus
// records "app_foreground", at most once per 60,000 ms.
void on_window_event(const shell::WindowHandle& window, const shell::WindowEvent& event);

}  // namespace tarnwick
