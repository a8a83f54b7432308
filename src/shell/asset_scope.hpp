// The asset protocol's scope: the local folders whose files the web views may
// load by path. Folders are allowed at run time (the card-image cache); a
// request is served only when the file, with every symbolic link resolved, is a
// regular file directly inside an allowed folder (or anywhere below it when the
// folder was allowed recursively).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::shell {

struct AllowedFolder {
    std::filesystem::path folder;  // absolute, lexically normal
    bool recursive = false;
};

struct AssetScope {
    std::mutex mutex;
    std::vector<AllowedFolder> folders;
};

Result<void> scope_allow(AssetScope& scope, const std::filesystem::path& folder, bool recursive);

// The file a request may read (canonical), or the reason it is refused.
Result<std::filesystem::path> scope_resolve(AssetScope& scope, std::string_view requested_path);

// Percent-encoding of every byte outside the unreserved set, and its inverse
// (which fails on a malformed escape).
std::string percent_encode(std::string_view text);
Result<std::string> percent_decode(std::string_view text);

}  // namespace tarnwick::shell
