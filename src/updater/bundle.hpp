// The application bundle on disk: Tarnwick.app/Contents/MacOS/<executable>,
// Contents/Resources/bin/<scanner helper>, and Contents/Info.plist, of which
// the updater reads three keys: CFBundleIdentifier, CFBundleExecutable and
// the version, CFBundleShortVersionString.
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
// has a ".." component, or anything but files, folders and links: moved into
// place, such a bundle would not be the folder that was checked.
inline constexpr std::string_view kLinkedBundleText = "更新应用含有不安全的符号链接，已拒绝安装";

inline constexpr std::string_view kVersionKey = "CFBundleShortVersionString";

// The value of `key` in bundle/Contents/Info.plist, trimmed of surrounding
// white space; failures read "无法读取更新应用信息: {detail}".
Result<std::string> read_bundle_plist_key(const std::filesystem::path& bundle, std::string_view key);

// The same for the Info.plist open as `file` (the descriptor stays the
// caller's); failures are the reader's text alone.
Result<std::string> read_plist_file_key(int file, std::string_view key);

// A bundle chosen from an unpacked image: its entry in the image, its
// executable's name and its version (empty when its plist gives none).
struct FoundBundle {
    std::string name;
    std::string executable;
    std::string version;
};

// In the unpacked image open as `image` (`shown` is its path, for the
// texts): the first entry by name that ends in ".app" and whose
// CFBundleIdentifier is `identifier` (entries that cannot be read are
// skipped), with its tree checked and its executable: CFBundleExecutable
// must name one regular file with an execute bit in Contents/MacOS.
// Failures, in that order: "更新镜像中未找到匹配的 Tarnwick 应用",
// "{kLinkedBundleText}: {path}", the plist reader's text,
// "更新应用缺少有效的可执行文件". Links inside the image are followed while
// reading: unpacking refused every link that could leave it.
Result<FoundBundle> find_bundle_at(int image, const std::filesystem::path& shown,
                                   std::string_view identifier);

}  // namespace tarnwick::updater
