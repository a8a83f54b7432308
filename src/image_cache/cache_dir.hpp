// The card-image cache folder: $HOME/Library/Application Support/
// com.tarnwick.app/card_cache, or the relative ".tarnwick_card_cache" when
// HOME is unset or not valid UTF-8. Built here, not through data_dir(): the
// two relative fallbacks differ.
#pragma once

#include <filesystem>

namespace tarnwick::image_cache {

std::filesystem::path card_image_cache_dir();

}  // namespace tarnwick::image_cache
