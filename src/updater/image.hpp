// The update image: a gzip-compressed tar archive holding the application
// bundle. "Attaching" it extracts it into an empty mount point and removes
// write permission from what it wrote, so the image reads as a read-only
// volume would; "detaching" gives the permission back and removes the
// mount point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"

namespace tarnwick::updater {

// Extracts the archive held in `image`. Nothing is ever written outside the
// mount point: an entry with an absolute path or a ".." component, a
// symbolic link with an absolute target or a ".." in its target, a hard link
// to anything but an entry already written, a device, pipe or socket, and an
// entry that would replace another fail the whole attach. No existing link is
// followed while writing. Set-id bits are dropped.
// The same extraction into an open folder: every entry is made relative to
// it, so renaming the folder or any folder above it changes nothing. The
// folder's own mode is left alone.
Result<void> extract_archive_at(std::span<const uint8_t> image, int folder);

Result<void> attach_image(std::span<const uint8_t> image, const std::filesystem::path& mount_point);

// Makes every folder under the mount point writable again (links are not
// followed) and removes the mount point with everything in it.
Result<void> detach_image(const std::filesystem::path& mount_point);

}  // namespace tarnwick::updater
