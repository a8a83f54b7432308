#include "updater/descriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

namespace tarnwick::updater {

void OwnedFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<OwnedFd> open_folder_at(int folder, const std::string& name) {
    OwnedFd opened(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return make_error(os_error_text(errno));
    return opened;
}

Result<OwnedFd> open_folder_path(const std::filesystem::path& folder, const WalkCheck& check) {
    std::filesystem::path where = "/";
    const auto checked = [&](const OwnedFd& opened) -> Result<void> {
        if (!check) return success();
        struct stat info {};
        if (::fstat(opened.get(), &info) != 0)
            return make_error(where.string() + ": " + os_error_text(errno));
        return check(where, info);
    };
    OwnedFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return make_error(where.string() + ": " + os_error_text(errno));
    TRY(checked(current));
    for (const auto& part : folder.relative_path()) {
        where /= part;
        OwnedFd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                return make_error(std::string(kLinkOnPathText) + where.string());
            return make_error(where.string() + ": " + os_error_text(errno));
        }
        TRY(checked(next));
        current = std::move(next);
    }
    return current;
}

bool changeable_by_others(const struct stat& info, uid_t owner) {
    if (info.st_uid != 0 && info.st_uid != owner) return true;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    return !S_ISDIR(info.st_mode) || (info.st_mode & S_ISVTX) == 0;
}

Result<OwnedFd> open_owned_file(const std::filesystem::path& file, uid_t owner) {
    const auto trusted = [owner](const std::filesystem::path& where,
                                 const struct stat& info) -> Result<void> {
        if (changeable_by_others(info, owner)) return make_error(where.string() + " 可被其他用户修改");
        return success();
    };
    const auto not_regular = [&] { return make_error("不是普通文件: " + file.string()); };
    if (!file.is_absolute() || file.lexically_normal() != file || !file.has_filename() ||
        file.filename() == "..")
        return make_error("不是规范的绝对路径: " + file.string());
    OwnedFd folder = TRY(open_folder_path(file.parent_path(), trusted));
    // Without waiting, so that a pipe in its place cannot hold the reader.
    OwnedFd opened(::openat(folder.get(), file.filename().c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.valid()) {
        if (errno == ELOOP) return not_regular();
        return make_error(file.string() + ": " + os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return make_error(file.string() + ": " + os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return not_regular();
    TRY(trusted(file, info));
    return opened;
}

namespace {

// Reads `from` to its end in pieces, handing each to `take`; fails with the
// system's text, or with `too_long` once more than `limit` bytes came.
Result<uint64_t> read_pieces(int from, uint64_t limit, std::string_view too_long,
                             const std::function<Result<void>(const char* data, size_t size)>& take) {
    constexpr size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(os_error_text(errno));
        if (n == 0) return total;
        total += static_cast<uint64_t>(n);
        if (total > limit) return make_error(std::string(too_long));
        TRY(take(buffer.data(), static_cast<size_t>(n)));
    }
}

}  // namespace

namespace {

// The unit in which runs of zeros become holes: a file system's block.
constexpr size_t kHoleBlock = 4096;
constexpr size_t kCopyChunk = size_t{1} << 20;

Result<void> write_all_at(int to, const char* data, size_t size, off_t offset) {
    for (size_t written = 0; written < size;) {
        ssize_t n = ::pwrite(to, data + written, size - written, offset + static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(os_error_text(errno));
        written += static_cast<size_t>(n);
    }
    return success();
}

bool all_zeros(const char* data, size_t size) {
    static const std::array<char, kHoleBlock> kZeros{};
    return std::memcmp(data, kZeros.data(), size) == 0;
}

// Writes the bytes read from `offset` at the same place of `to`, leaving
// out the blocks that hold nothing but zeros.
Result<void> write_leaving_holes(int to, const char* data, size_t size, off_t offset) {
    size_t run = 0;  // where the blocks to write begin
    for (size_t at = 0; at < size; at += kHoleBlock) {
        const size_t block = std::min(kHoleBlock, size - at);
        if (!all_zeros(data + at, block)) continue;
        if (at > run) TRY(write_all_at(to, data + run, at - run, offset + static_cast<off_t>(run)));
        run = at + block;
    }
    if (size > run) TRY(write_all_at(to, data + run, size - run, offset + static_cast<off_t>(run)));
    return success();
}

}  // namespace

Result<void> copy_keeping_holes(int from, int to, uint64_t size, std::string_view grew) {
    std::vector<char> buffer(kCopyChunk);
    const auto end = static_cast<off_t>(size);
    for (off_t at = 0; at < end;) {
        const off_t data = ::lseek(from, at, SEEK_DATA);
        // ENXIO: nothing but a hole from here to the end.
        if (data < 0 && errno == ENXIO) break;
        if (data < 0) return make_error(os_error_text(errno));
        if (data >= end) break;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0) return make_error(os_error_text(errno));
        hole = std::min(hole, end);
        for (at = data; at < hole;) {
            const size_t want = static_cast<size_t>(std::min<off_t>(hole - at, kCopyChunk));
            const ssize_t n = ::pread(from, buffer.data(), want, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return make_error(os_error_text(errno));
            // Shorter than it was: the copy keeps the size checked, and its
            // signature no longer holds.
            if (n == 0) {
                at = end;
                break;
            }
            TRY(write_leaving_holes(to, buffer.data(), static_cast<size_t>(n), at));
            at += n;
        }
    }
    char past = 0;
    ssize_t more = 0;
    do {
        more = ::pread(from, &past, 1, end);
    } while (more < 0 && errno == EINTR);
    if (more < 0) return make_error(os_error_text(errno));
    if (more > 0) return make_error(std::string(grew));
    if (::ftruncate(to, end) != 0) return make_error(os_error_text(errno));
    return success();
}

Result<std::string> read_descriptor(int from, size_t limit, std::string_view too_long) {
    std::string text;
    TRY(read_pieces(from, limit, too_long, [&text](const char* data, size_t size) -> Result<void> {
        text.append(data, size);
        return success();
    }));
    return text;
}

Result<std::vector<std::string>> list_folder(int folder) {
    // A directory stream owns its descriptor, so it reads a duplicate,
    // opened afresh so that no earlier read's position is shared.
    int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return make_error(os_error_text(errno));
    DIR* stream = ::fdopendir(own);
    if (stream == nullptr) {
        int error = errno;
        ::close(own);
        return make_error(os_error_text(error));
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int error = errno;
    ::closedir(stream);
    if (error != 0) return make_error(os_error_text(error));
    std::sort(names.begin(), names.end());
    return names;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

constexpr mode_t kPermissionBits = 07777;

// Makes a folder of ours that lost its write or search bits (unpacking seals
// what it wrote) ours to empty again. Only the player needs this: the
// administrator may empty any folder.
void make_removable(int folder, const std::string& name, const struct stat& info) {
    if (::geteuid() != 0 && info.st_uid == ::geteuid() && (info.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(folder, name.c_str(), (info.st_mode & kPermissionBits) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
}

// A folder on the way down: what it is, and the folders in it that still
// held something when it was first emptied, to be visited in turn.
struct Level {
    struct stat identity {};
    std::vector<std::string> folders;
    size_t next = 0;
};

// Removes everything in the open folder that goes at once (files, links and
// empty folders) and keeps the folders left for a visit. A folder that
// cannot be read has nothing to visit.
Level empty_folder(int folder) {
    Level level;
    auto names = list_folder(folder);
    if (::fstat(folder, &level.identity) != 0 || !names.ok()) return level;
    for (const std::string& name : *names) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
            ::unlinkat(folder, name.c_str(), 0);
            continue;
        }
        make_removable(folder, name, info);
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) level.folders.push_back(name);
    }
    return level;
}

}  // namespace

void remove_tree_below(int folder) {
    OwnedFd current(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return;
    // The way down from `folder`; its memory, not descriptors, grows with
    // the depth.
    std::vector<Level> levels;
    levels.push_back(empty_folder(current.get()));
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.folders.size()) {
            OwnedFd inner(::openat(current.get(), level.folders[level.next].c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.valid()) {
                ++level.next;
                continue;
            }
            current = std::move(inner);
            levels.push_back(empty_folder(current.get()));
            continue;
        }
        if (levels.size() == 1) return;
        // Back up to the folder left, which must still be the one above.
        levels.pop_back();
        OwnedFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (!up.valid() || ::fstat(up.get(), &info) != 0 || !same_file(info, levels.back().identity)) return;
        current = std::move(up);
        Level& parent = levels.back();
        ::unlinkat(current.get(), parent.folders[parent.next].c_str(), AT_REMOVEDIR);
        ++parent.next;
    }
}

}  // namespace tarnwick::updater
