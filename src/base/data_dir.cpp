#include "base/data_dir.hpp"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/utf8.hpp"

namespace tarnwick {

std::filesystem::path data_dir() {
    namespace fs = std::filesystem;
    const char* home = std::getenv("HOME");
    fs::path dir;
    if (home != nullptr && is_valid_utf8(home, std::strlen(home))) {
        // Joining component by component, so a trailing separator in HOME
        // gives the same path as none.
        dir = fs::path(home) / "Library" / "Application Support" / "com.tarnwick.app";
    } else {
        dir = ".tarnwick_data";
    }
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir;
}

std::mutex& data_file_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace tarnwick
