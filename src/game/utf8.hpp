// Text read from the system (paths, tool output) as UTF-8, with every byte
// sequence that is not valid UTF-8 replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::game {

std::string utf8_lossy(std::string_view bytes);

}  // namespace tarnwick::game
