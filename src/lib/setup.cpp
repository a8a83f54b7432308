#include "lib/setup.hpp"

namespace tarnwick {

Result<void> setup_app(const shell::AppHandle&) { return success(); }

}  // namespace tarnwick
