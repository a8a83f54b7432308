#include "shell/core.hpp"

namespace tarnwick::shell {

Result<int> run_gtk(Builder, Context) { return make_error("the desktop backend is not available yet; set TARNWICK_SHELL=headless"); }

}  // namespace tarnwick::shell
