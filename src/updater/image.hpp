// The update image: a gzip-compressed tar archive holding the application
// bundle. "Attaching" it extracts it into an empty mount point and removes
// write permission from what it wrote, so the image reads as a read-only
// volume would; "detaching" gives the permission back and removes the
// mount point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick::updater {

// A bundle's deepest paths are some five names long; this leaves it room and
// keeps every walk of an unpacked tree, one descriptor a level, short.
inline constexpr uint64_t kMaxUnpackDepth = 32;

// What unpacking an image may write, whoever runs it: a bundle is some ten
// megabytes in a few dozen files, and these leave it ample room while a
// small archive that expands without end is stopped.
struct UnpackLimits {
    uint64_t file_bytes;   // the size of any one file
    uint64_t total_bytes;  // the sizes of all files together
    // Files, folders and links together, the folders that an entry's path
    // makes on the way included; each counts once, however the archive
    // orders or repeats it.
    uint64_t entries;
    uint64_t depth = kMaxUnpackDepth;  // the names in an entry's path
};
inline constexpr UnpackLimits kUnpackLimits{uint64_t{512} << 20, uint64_t{1} << 30, 100'000};

// "更新应用中的路径超过 {levels} 层，已拒绝安装: {path}": the refusal of a path
// deeper than the limit.
std::string path_too_deep_text(uint64_t levels, std::string_view path);

// Extracts the archive held in `image`. Nothing is ever written outside the
// mount point: an entry with an absolute path or a ".." component, a
// symbolic link with an absolute target or a ".." in its target, a hard link
// to anything but an entry already written, a device, pipe or socket, and an
// entry that would replace another fail the whole attach. No existing link is
// followed while writing. Set-id bits are dropped. An entry past one of the
// limits fails it before anything of it is made, with
// "更新应用中的路径超过 32 层，已拒绝安装: {entry}",
// "更新应用中的文件超过 512 MiB，已拒绝安装: {entry}",
// "更新应用解包后超过 1 GiB，已拒绝安装" or
// "更新应用的条目超过 100000 个，已拒绝安装" (the numbers those of `limits`); a
// folder that an entry's path makes counts as an entry before it is made,
// and a folder entry that names a folder already made counts no more.
// What a failed attach made stays for the caller to remove.
// The archive is read with the archive library's own decompressor, never an
// outside program.
// The same extraction into an open folder: every entry is made relative to
// it, so renaming the folder or any folder above it changes nothing. The
// folder's own mode is left alone.
Result<void> extract_archive_at(std::span<const uint8_t> image, int folder,
                                const UnpackLimits& limits = kUnpackLimits);

Result<void> attach_image(std::span<const uint8_t> image, const std::filesystem::path& mount_point);

// Makes every folder under the mount point writable again (links are not
// followed) and removes the mount point with everything in it, however deep,
// with no more than three descriptors open at a time: the mount point's and
// the two of remove_tree_below.
Result<void> detach_image(const std::filesystem::path& mount_point);

}  // namespace tarnwick::updater
