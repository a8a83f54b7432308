/*
 * Builds the card-image cache folder and the names of files in it. Ids, locales and resolutions
 * are first checked against fixed vocabularies, and only then joined into the image key and file
 * name.
 */
#include "image_cache/cache_dir.hpp"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/utf8.hpp"

namespace tarnwick::image_cache {

std::filesystem::path card_image_cache_dir() {
    // HOME is read on every call, so each fetch and each prune resolves the folder anew and
    // recreates it if it was removed.
    const char* home = std::getenv("HOME");
    std::filesystem::path dir = ".tarnwick_card_cache";
    if (home != nullptr && is_valid_utf8(home, std::strlen(home)))
        dir = std::filesystem::path(home) / "Library" / "Application Support" / "com.tarnwick.app" /
              "card_cache";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

bool is_valid_card_id(std::string_view card_id) {
    if (card_id.empty()) return false;
    for (char ch : card_id) {
        // Checked byte by byte, so any non-ASCII byte, "/", "." or "-" makes the id invalid.
        const bool word =
            (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!word) return false;
    }
    return true;
}

bool is_valid_locale(std::string_view locale) { return locale == kLocaleChinese || locale == kLocaleEnglish; }

bool is_valid_resolution(std::string_view resolution) {
    return resolution == kResolutionLow || resolution == kResolutionHigh;
}

std::string image_key(std::string_view locale, std::string_view resolution, std::string_view card_id) {
    std::string key;
    // The 2 covers the two underscores; for "zhCN", "256x" and "CORE_X" the key is
    // "zhCN_256x_CORE_X".
    key.reserve(locale.size() + resolution.size() + card_id.size() + 2);
    key.append(locale).append("_").append(resolution).append("_").append(card_id);
    return key;
}

std::string cache_file_name(std::string_view locale, std::string_view resolution, std::string_view card_id,
                            std::string_view fingerprint) {
    std::string name = image_key(locale, resolution, card_id);
    name.append("_").append(fingerprint).append(".png");
    return name;
}

}  // namespace tarnwick::image_cache
