// The card-image cache folder and the names of the files in it.
//
// The folder is $HOME/Library/Application Support/com.tarnwick.app/
// card_cache, or the relative ".tarnwick_card_cache" when HOME is unset or not
// valid UTF-8. It is built here, not through data_dir(): the two relative
// fallbacks differ. A cached image is named
// {locale}_{resolution}_{cardId}_{fingerprint}.png, so a file made for an
// older version of a card is never served for the new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::image_cache {

inline constexpr std::string_view kLocaleChinese = "zhCN";
inline constexpr std::string_view kLocaleEnglish = "enUS";
inline constexpr std::string_view kResolutionLow = "256x";
inline constexpr std::string_view kResolutionHigh = "512x";

// Builds the path and creates it with its parents (mode 0777 before the
// process's creation mask). A creation failure is ignored: the later file
// write fails instead.
std::filesystem::path card_image_cache_dir();

// One or more of A-Z, a-z, 0-9 and "_": the only ids that ever reach a file
// name or an address.
bool is_valid_card_id(std::string_view card_id);
bool is_valid_locale(std::string_view locale);
bool is_valid_resolution(std::string_view resolution);

// "zhCN_256x_X": the key of the card data's image list.
std::string image_key(std::string_view locale, std::string_view resolution, std::string_view card_id);
// "zhCN_256x_X_{fingerprint}.png"
std::string cache_file_name(std::string_view locale, std::string_view resolution, std::string_view card_id,
                            std::string_view fingerprint);

}  // namespace tarnwick::image_cache
