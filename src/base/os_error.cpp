/*
 * Joins strerror's text with the number in one fixed wording.
 */
#include "base/os_error.hpp"

#include <cstring>

namespace tarnwick {

std::string os_error_text(int err) {
    return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")";
}

}  // namespace tarnwick
