// The embedded front end: look-up by path in the Brotli-compressed table,
// decompression per request, and the content type of a file by extension.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace tarnwick::shell {

// The table is sorted by path (the packer writes it so); an exact look-up.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

Result<std::string> decompress_asset(const EmbeddedAsset& asset);

std::string_view content_type_for(std::string_view path);

}  // namespace tarnwick::shell
