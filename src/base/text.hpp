// Text helpers for the game's identifiers and names, which are ASCII.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The text with a-z turned into A-Z; every other byte stays as it is.
inline std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return upper;
}

}  // namespace tarnwick
