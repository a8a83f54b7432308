// The one wording of an operating-system failure in the texts the program
// shows and logs, so every module reports errno the same way.
#pragma once

#include <string>

namespace tarnwick {

// The system's message for the error number followed by the number itself:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace tarnwick
