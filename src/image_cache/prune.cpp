/*
 * Removes Chinese-locale cache files whose English twin holds identical bytes, so only the enUS
 * copy remains. An entry is skipped whenever anything is in doubt: the name is not UTF-8 or not a
 * zhCN_ .png, the twin is missing, the sizes differ, or either file cannot be read within
 * kMaxImageBytes.
 */
#include "image_cache/prune.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "image_cache/cache_dir.hpp"
#include "image_cache/fetch.hpp"

namespace tarnwick::image_cache {
namespace {

constexpr std::string_view kChinesePrefix = "zhCN_";
constexpr std::string_view kEnglishPrefix = "enUS_";
constexpr std::string_view kPngSuffix = ".png";

std::string english_twin_name(std::string name) {
    // Every "zhCN_" in the name is replaced, not only the leading one. Stepping past each
    // replacement keeps the search out of the text just written. For "zhCN_256x_A_f.png" the twin
    // is "enUS_256x_A_f.png".
    for (size_t at = name.find(kChinesePrefix); at != std::string::npos;
         at = name.find(kChinesePrefix, at + kEnglishPrefix.size()))
        name.replace(at, kChinesePrefix.size(), kEnglishPrefix);
    return name;
}

bool same_content(const std::filesystem::path& one, const std::filesystem::path& other) {
    std::error_code error;
    // Sizes are compared first, so files of different lengths are never read.
    const auto size = std::filesystem::file_size(one, error);
    if (error) return false;
    const auto other_size = std::filesystem::file_size(other, error);
    if (error || size != other_size) return false;
    auto bytes = read_file(one, kMaxImageBytes);
    if (!bytes.ok()) return false;
    auto other_bytes = read_file(other, kMaxImageBytes);
    return other_bytes.ok() && *bytes == *other_bytes;
}

}  // namespace

void prune_card_image_cache() {
    const std::filesystem::path dir = card_image_cache_dir();
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return;
    // A failed step of the directory listing ends the whole prune instead of skipping one entry.
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return;
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name.data(), name.size()) || name.size() <= kPngSuffix.size()) continue;
        if (!name.starts_with(kChinesePrefix) || !name.ends_with(kPngSuffix)) continue;
        const std::filesystem::path twin = dir / english_twin_name(name);
        std::error_code twin_error;
        if (!std::filesystem::exists(twin, twin_error) || twin_error) continue;
        if (!same_content(it->path(), twin)) continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

}  // namespace tarnwick::image_cache
