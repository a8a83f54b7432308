// Open descriptors of files and folders, for work that must not resolve a
// path twice: a folder opened once is the folder worked on, whatever its
// name becomes afterwards.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::updater {

// Owns a descriptor and closes it when it goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// Opens the entry `name` of `folder` as a folder, never through a link.
Result<OwnedFd> open_folder_at(int folder, const std::string& name);

// Checks an entry met on a walk from "/": its path and what fstat said of it.
using WalkCheck = std::function<Result<void>(const std::filesystem::path& where, const struct stat& info)>;

// The text of a walk that met a link, or anything but a folder, on the way.
inline constexpr std::string_view kLinkOnPathText = "路径经过符号链接或非文件夹: ";

// Opens the folder at the absolute path `folder` from "/", each entry
// relative to the folder before it and never through a link, so the folder
// answered is the one the path named during the walk whatever the names
// become afterwards. `check`, when given, sees every folder opened, "/" and
// the last included, and may end the walk with its own error. Fails with
// "{kLinkOnPathText}{path}" or "{path}: {system's text}".
Result<OwnedFd> open_folder_path(const std::filesystem::path& folder, const WalkCheck& check = {});

// True when the two are the same file: the same device and inode.
bool same_file(const struct stat& a, const struct stat& b);

// True when someone other than root and `owner` may change the entry: it is
// another user's, or its group or others may write it. A folder that others
// may write but whose sticky bit is set counts as unchanged: in it nobody
// may rename or remove another's entries.
bool changeable_by_others(const struct stat& info, uid_t owner);

// Opens the regular file at the absolute path `file` for reading when only
// root and `owner` can change it: the file and every folder from "/" to it
// (see changeable_by_others), met without following a link. Fails with
// "{path} 可被其他用户修改", "不是普通文件: {path}" or the walk's text, naming
// the first entry on the way that fails.
Result<OwnedFd> open_owned_file(const std::filesystem::path& file, uid_t owner);

// Copies the first `size` bytes of the regular file open as `from` into the
// empty file `to`, which takes no more room on disk than `from` holds: the
// holes of `from` are skipped, and so is every block of zeros read, so that
// `to` has a hole there. Fails with the system's text, or with `grew` when
// `from` holds more than `size` bytes.
Result<void> copy_keeping_holes(int from, int to, uint64_t size, std::string_view grew);

// Reads `from` to its end; fails with the system's text, or with `too_long`
// once more than `limit` bytes came.
Result<std::string> read_descriptor(int from, size_t limit, std::string_view too_long);

// The names in the open folder, without "." and "..", sorted.
Result<std::vector<std::string>> list_folder(int folder);

// Removes everything below the open folder, at any depth, never following a
// link and with no more than two descriptors open at a time, so that a
// removal after a failure for want of descriptors still works. Folders of
// its own that lost their write or search bits are given them back. It goes
// down by name and back up by "..", checking that each folder it comes back
// to is the one it left, and stops where it is not. Failures are skipped:
// this is cleanup, and what it cannot remove stays.
void remove_tree_below(int folder);

}  // namespace tarnwick::updater
