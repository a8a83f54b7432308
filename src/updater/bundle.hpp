// The application bundle on disk: Tarnwick.app/Contents/MacOS/<executable>,
// Contents/Resources/bin/<scanner helper>, and Contents/Info.plist, of which
// the updater reads two keys: CFBundleIdentifier and CFBundleExecutable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick::updater {

// The .app folder around an executable: its folder must be named "MacOS",
// that folder's parent "Contents", and the next parent must end in ".app".
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

// The text of the <string> value that the top-level <dict> of an XML
// property list gives for `key`, entities decoded. Other values are skipped;
// a missing key, a value that is not a string and malformed XML fail.
Result<std::string> read_plist_string(std::string_view xml, std::string_view key);

// The refusal of a bundle that is itself a link, or whose Contents or
// Contents/MacOS is one, or that holds a link whose target is absolute or
// has a ".." component: moved into place, such a bundle would not be the
// folder that was checked.
inline constexpr std::string_view kLinkedBundleText = "更新应用含有不安全的符号链接，已拒绝安装";

// Succeeds when the bundle is a real folder whose Contents and
// Contents/MacOS are real folders and whose links all resolve inside it;
// otherwise "{kLinkedBundleText}: {path}". Links are never followed.
Result<void> check_bundle_tree(const std::filesystem::path& bundle);

// The value of `key` in bundle/Contents/Info.plist, trimmed of surrounding
// white space; failures read "无法读取更新应用信息: {detail}".
Result<std::string> read_bundle_plist_key(const std::filesystem::path& bundle, std::string_view key);

}  // namespace tarnwick::updater
