#include "image_cache/cache_dir.hpp"

#include <cstdlib>
#include <cstring>

#include "lib/data_dir.hpp"

namespace tarnwick::image_cache {

std::filesystem::path card_image_cache_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && is_valid_utf8(home, std::strlen(home)))
        return std::filesystem::path(home) / "Library" / "Application Support" / "com.tarnwick.app" / "card_cache";
    return ".tarnwick_card_cache";
}

}  // namespace tarnwick::image_cache
