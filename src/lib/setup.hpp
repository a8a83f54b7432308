// The setup hook: called once on the main thread when the loop is ready.
#pragma once

#include "lib/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick {

Result<void> setup_app(const shell::AppHandle& app);

}  // namespace tarnwick
