#include "updater/image.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "updater/descriptor.hpp"

namespace tarnwick::updater {
namespace {

constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kWriteBits = 0222;
constexpr mode_t kWorkingFolderMode = 0700;
constexpr mode_t kImplicitFolderMode = 0755;
constexpr mode_t kWorkingFileMode = 0600;

std::string errno_text(int error) { return std::strerror(error); }

// The components of an archive path, without "." and empty ones; fails for
// an absolute path or a ".." component.
Result<std::vector<std::string>> safe_components(std::string_view path, std::string_view what) {
    if (path.starts_with('/'))
        return make_error(std::string(what) + " is an absolute path: " + std::string(path));
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") return make_error(std::string(what) + " leaves the image: " + std::string(path));
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

struct FolderMode {
    std::string relative;  // below the folder extracted into
    mode_t mode;
};

struct Extraction {
    int root = -1;                    // the folder extracted into
    std::vector<FolderMode> folders;  // final modes, applied once everything is written
    UnpackLimits limits{};
    uint64_t entries = 0;      // entries met so far
    uint64_t total_bytes = 0;  // the sizes of the files met so far
};

constexpr uint64_t kMebibyte = uint64_t{1} << 20;
constexpr uint64_t kGibibyte = uint64_t{1} << 30;

// "512 MiB", "1 GiB": a limit as the texts name it.
std::string size_text(uint64_t bytes) {
    if (bytes % kGibibyte == 0) return std::to_string(bytes / kGibibyte) + " GiB";
    if (bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Counts one more entry against the limit, before it is made.
Result<void> count_one(Extraction& extraction) {
    if (++extraction.entries > extraction.limits.entries)
        return make_error("更新应用的条目超过 " + std::to_string(extraction.limits.entries) +
                          " 个，已拒绝安装");
    return success();
}

// Counts the entry, and the file's size as its header gives it, against the
// limits before anything of it is written.
Result<void> count_entry(Extraction& extraction, const std::string& path, bool regular, la_int64_t size) {
    const UnpackLimits& limits = extraction.limits;
    TRY(count_one(extraction));
    if (!regular) return success();
    const uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
    if (bytes > limits.file_bytes)
        return make_error("更新应用中的文件超过 " + size_text(limits.file_bytes) + "，已拒绝安装: " + path);
    extraction.total_bytes += bytes;
    if (extraction.total_bytes > limits.total_bytes)
        return make_error("更新应用解包后超过 " + size_text(limits.total_bytes) + "，已拒绝安装");
    return success();
}

// Whether the entry's folder is already there: made, and counted, by an
// earlier entry. One stat, no set of paths to keep. A link on the way may
// lead the look-up elsewhere in the image, but open_parent then refuses the
// entry, so nothing is made uncounted.
bool made_folder(const Extraction& extraction, const std::vector<std::string>& parts) {
    struct stat info {};
    return ::fstatat(extraction.root, join(parts, parts.size()).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode);
}

// Opens the folder that will hold the entry, making missing folders on the
// way, each counted as an entry before it is made; never follows a link.
Result<OwnedFd> open_parent(Extraction& extraction, const std::vector<std::string>& parts) {
    OwnedFd current(::fcntl(extraction.root, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return make_error(errno_text(errno));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        struct stat info {};
        if (::fstatat(current.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return make_error(join(parts, i + 1) + ": " + errno_text(errno));
            TRY(count_one(extraction));
            if (::mkdirat(current.get(), name, kWorkingFolderMode) != 0)
                return make_error(join(parts, i + 1) + ": " + errno_text(errno));
            extraction.folders.push_back({join(parts, i + 1), kImplicitFolderMode});
        }
        OwnedFd next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                return make_error(join(parts, i + 1) + " is not a folder of the image");
            return make_error(join(parts, i + 1) + ": " + errno_text(errno));
        }
        current = std::move(next);
    }
    return current;
}

Result<void> write_regular(archive* reader, int parent, const std::string& name, const std::string& path,
                           mode_t mode, la_int64_t size_of_entry) {
    OwnedFd file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kWorkingFileMode));
    if (!file.valid()) return make_error(path + ": " + errno_text(errno));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return make_error(path + ": " + archive_error_string(reader));
        // Nothing past the size that was counted, whatever the archive's
        // blocks say.
        const uint64_t counted = size_of_entry > 0 ? static_cast<uint64_t>(size_of_entry) : 0;
        if (offset < 0 || static_cast<uint64_t>(offset) + size > counted)
            return make_error(path + ": data past the entry's size");
        const char* bytes = static_cast<const char*>(block);
        size_t written = 0;
        while (written < size) {
            ssize_t n =
                ::pwrite(file.get(), bytes + written, size - written, static_cast<off_t>(offset) + written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return make_error(path + ": " + errno_text(errno));
            }
            written += static_cast<size_t>(n);
        }
    }
    // A sparse entry may end in a hole: the file gets its full size.
    if (size_of_entry > 0 && ::ftruncate(file.get(), static_cast<off_t>(size_of_entry)) != 0)
        return make_error(path + ": " + errno_text(errno));
    if (::fchmod(file.get(), mode & kPermissionBits & ~kWriteBits) != 0)
        return make_error(path + ": " + errno_text(errno));
    return success();
}

Result<void> extract_entry(archive* reader, archive_entry* entry, Extraction& extraction) {
    const char* raw_path = archive_entry_pathname(entry);
    if (raw_path == nullptr) return make_error("an entry without a path");
    const std::string path = raw_path;
    auto parts = TRY(safe_components(path, "entry"));
    const mode_t mode = archive_entry_perm(entry);
    // "./" itself: the mount point keeps its own mode.
    if (parts.empty()) return success();
    if (parts.size() > extraction.limits.depth)
        return make_error(path_too_deep_text(extraction.limits.depth, path));
    const bool linked = archive_entry_hardlink(entry) != nullptr;
    const bool regular = !linked && archive_entry_filetype(entry) == AE_IFREG;
    const bool folder = !linked && archive_entry_filetype(entry) == AE_IFDIR;
    // A folder made earlier, as its own entry or on the way to another's,
    // was counted then: listing it again makes nothing new.
    if (!(folder && made_folder(extraction, parts)))
        TRY(count_entry(extraction, path, regular, archive_entry_size(entry)));
    OwnedFd parent = TRY(open_parent(extraction, parts));
    const std::string& name = parts.back();

    if (const char* hardlink = archive_entry_hardlink(entry)) {
        auto target = TRY(safe_components(hardlink, "hard link target"));
        if (target.empty()) return make_error("hard link " + path + " has no target");
        const std::string relative = join(target, target.size());
        struct stat info {};
        if (::fstatat(extraction.root, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            return make_error("hard link " + path + " names no file of the image: " + hardlink);
        if (::linkat(extraction.root, relative.c_str(), parent.get(), name.c_str(), 0) != 0)
            return make_error(path + ": " + errno_text(errno));
        return success();
    }

    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            if (::mkdirat(parent.get(), name.c_str(), kWorkingFolderMode) != 0) {
                struct stat info {};
                if (errno != EEXIST ||
                    ::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISDIR(info.st_mode))
                    return make_error(path + ": " + errno_text(EEXIST));
            }
            extraction.folders.push_back({join(parts, parts.size()), mode});
            return success();
        case AE_IFREG:
            return write_regular(reader, parent.get(), name, path, mode, archive_entry_size(entry));
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || *target == '\0') return make_error("link " + path + " has no target");
            std::string_view text(target);
            if (text.starts_with('/'))
                return make_error("link " + path + " points outside the image: " + text.data());
            auto checked = safe_components(text, "link " + path);
            if (!checked.ok())
                return make_error("link " + path + " points outside the image: " + text.data());
            if (::symlinkat(target, parent.get(), name.c_str()) != 0)
                return make_error(path + ": " + errno_text(errno));
            return success();
        }
        default:
            return make_error(path + " is neither a file, a folder nor a link");
    }
}

// Folders get their final modes last, deepest first, so that writing into
// them never depended on their archived permissions.
Result<void> seal_folders(Extraction& extraction) {
    for (auto it = extraction.folders.rbegin(); it != extraction.folders.rend(); ++it) {
        const mode_t sealed = it->mode & kPermissionBits & ~kWriteBits;
        int status = ::fchmodat(extraction.root, it->relative.c_str(), sealed, 0);
        if (status != 0) return make_error(it->relative + ": " + errno_text(errno));
    }
    return success();
}

}  // namespace

std::string path_too_deep_text(uint64_t levels, std::string_view path) {
    return "更新应用中的路径超过 " + std::to_string(levels) + " 层，已拒绝安装: " + std::string(path);
}

Result<void> extract_archive_at(std::span<const uint8_t> image, int folder, const UnpackLimits& limits) {
    Extraction extraction;
    extraction.root = folder;
    extraction.limits = limits;
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    if (!reader) return make_error("cannot create the archive reader");
    // A library built without its own gzip decompressor would run an
    // outside gzip program, found through PATH: refused.
    if (archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK)
        return make_error("the archive library cannot decompress gzip by itself");
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), image.data(), image.size()) != ARCHIVE_OK)
        return make_error(std::string("not a compressed tar archive: ") + archive_error_string(reader.get()));
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return make_error(std::string("damaged archive: ") + archive_error_string(reader.get()));
        TRY(extract_entry(reader.get(), entry, extraction));
    }
    return seal_folders(extraction);
}

Result<void> attach_image(std::span<const uint8_t> image, const std::filesystem::path& mount_point) {
    OwnedFd root(::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return make_error(mount_point.string() + ": " + errno_text(errno));
    TRY(extract_archive_at(image, root.get()));
    // The mount point itself is sealed last.
    if (::fchmod(root.get(), kImplicitFolderMode & ~kWriteBits) != 0)
        return make_error(mount_point.string() + ": " + errno_text(errno));
    return success();
}

Result<void> detach_image(const std::filesystem::path& mount_point) {
    OwnedFd mount(::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!mount.valid()) {
        if (errno == ENOENT) return success();
        return make_error(mount_point.string() + ": " + errno_text(errno));
    }
    struct stat info {};
    if (::fstat(mount.get(), &info) == 0) ::fchmod(mount.get(), (info.st_mode & kPermissionBits) | S_IRWXU);
    remove_tree_below(mount.get());
    mount.reset();
    if (::rmdir(mount_point.c_str()) != 0) return make_error(mount_point.string() + ": " + errno_text(errno));
    return success();
}

}  // namespace tarnwick::updater
