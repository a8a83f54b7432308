#include "updater/swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/os_error.hpp"
#include "base/random_id.hpp"
#include "updater/bundle.hpp"
#include "updater/descriptor.hpp"
#include "updater/download.hpp"
#include "updater/image.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

namespace tarnwick::updater {
namespace {

constexpr mode_t kStageMode = 0700;
constexpr mode_t kCopyMode = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr int kStageAttempts = 100;
constexpr size_t kStageSuffixLength = 6;

constexpr const char* kArchiveCopy = "image.tar.gz";
constexpr const char* kUnpacked = "image";
constexpr const char* kNewBundle = "new.app";
constexpr const char* kOldBundle = "old.app";

struct Owner {
    uid_t uid;
    gid_t gid;
};

// True when `name` in `folder` is, right now, the file `identity`.
bool entry_is(int folder, const std::string& name, const struct stat& identity) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && same_file(info, identity);
}

// The staging folder beside the installed bundle. It is removed as the swap
// ends, under whatever name it has by then, unless it keeps a backup.
struct Stage {
    int parent = -1;              // the installed bundle's folder, open
    std::string name;             // its name when it was made
    std::filesystem::path shown;  // its path then, for the texts
    OwnedFd fd;
    struct stat identity {};
    bool keep = false;
    // Held from before the folder is made and given up for its removal,
    // which needs two: a step that failed for want of descriptors has left
    // it none.
    std::array<OwnedFd, 2> spare;

    Stage() = default;
    Stage(Stage&&) = default;
    Stage& operator=(Stage&&) = delete;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    ~Stage() {
        for (OwnedFd& held : spare) held.reset();
        if (!fd.valid() || keep) return;
        remove_tree_below(fd.get());
        // Someone who may write the folder may have renamed it; within that
        // folder only, as it is not theirs to move out of it.
        if (entry_is(parent, name, identity)) {
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            return;
        }
        auto names = list_folder(parent);
        if (!names.ok()) return;
        for (const std::string& other : *names)
            if (entry_is(parent, other, identity)) {
                ::unlinkat(parent, other.c_str(), AT_REMOVEDIR);
                return;
            }
    }
};

// Makes the staging folder and opens it. Whoever may write the folder could
// put something else at its name between the two steps: what is opened must
// be the empty folder of ours just made, or another name is tried (the one
// made stays behind, empty, wherever it was moved). A failure of our own,
// such as too many open files, removes the folder just made and names the
// cause.
Result<Stage> make_stage(int parent, const std::filesystem::path& folder) {
    const auto fail = [](const std::string& why) { return make_error("无法创建更新临时目录: " + why); };
    Stage stage;
    stage.parent = parent;
    for (OwnedFd& held : stage.spare) {
        held = OwnedFd(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
        if (!held.valid()) return fail(os_error_text(errno));
    }
    for (int attempt = 0; attempt < kStageAttempts; ++attempt) {
        stage.name = ".tarnwick-update." + random_hex_id().substr(0, kStageSuffixLength);
        if (::mkdirat(parent, stage.name.c_str(), kStageMode) != 0) {
            if (errno == EEXIST) continue;
            return fail(os_error_text(errno));
        }
        OwnedFd opened(::openat(parent, stage.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.valid()) {
            const int error = errno;
            // Something else is at the name by now.
            if (error == ELOOP || error == ENOTDIR || error == ENOENT) continue;
            ::unlinkat(parent, stage.name.c_str(), AT_REMOVEDIR);
            return fail(os_error_text(error));
        }
        auto names = list_folder(opened.get());
        if (!names.ok() || ::fstat(opened.get(), &stage.identity) != 0) {
            ::unlinkat(parent, stage.name.c_str(), AT_REMOVEDIR);
            return fail(names.ok() ? os_error_text(errno) : names.error());
        }
        if (S_ISDIR(stage.identity.st_mode) && stage.identity.st_uid == ::geteuid() &&
            (stage.identity.st_mode & kPermissionBits) == kStageMode && names->empty()) {
            stage.shown = folder / stage.name;
            stage.fd = std::move(opened);
            return stage;
        }
    }
    return make_error("更新临时目录在创建后一再被替换，已停止安装: " + folder.string());
}

// Copies the archive into the staging folder and maps the copy. No more is
// copied than the size that was checked: a file that grew since is refused.
// The copy keeps the archive's holes, so that it takes no more room beside
// the installed bundle than the archive takes where its owner put it.
Result<MappedFile> copy_archive(const std::filesystem::path& archive, const OpenedArchive& source,
                                int stage) {
    OwnedFd copy(
        ::openat(stage, kArchiveCopy, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCopyMode));
    if (!copy.valid()) return make_error("无法复制更新文件: " + os_error_text(errno));
    const std::string grew = std::string(kArchiveChangedText) + ": " + archive.string();
    if (auto copied = copy_keeping_holes(source.fd.get(), copy.get(), source.size, grew); !copied.ok())
        return make_error(copied.error() == grew ? grew : "无法复制更新文件: " + copied.error());
    auto mapped = map_descriptor(copy.get());
    if (!mapped.ok()) return make_error("无法复制更新文件: " + mapped.error());
    return std::move(*mapped);
}

mode_t settled_mode(mode_t mode) {
    return ((mode & kPermissionBits) | S_IWUSR) & ~mode_t{S_IWGRP | S_IWOTH | S_ISUID | S_ISGID};
}

// Every entry below the open folder becomes its owner's to write and nobody
// else's, without set-id bits, and the given owner's when there is one.
// Ownership goes first: a change of owner may itself clear mode bits.
Result<void> settle_below(int folder, const std::optional<Owner>& owner) {
    const auto fail = [](const std::string& name) {
        return make_error("无法设置更新应用的权限: " + name + ": " + os_error_text(errno));
    };
    auto names = list_folder(folder);
    if (!names.ok()) return make_error("无法设置更新应用的权限: " + names.error());
    for (const std::string& name : *names) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(name);
        if (owner && ::fchownat(folder, name.c_str(), owner->uid, owner->gid, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(name);
        if (S_ISLNK(info.st_mode)) continue;
        if (S_ISDIR(info.st_mode)) {
            auto inner = open_folder_at(folder, name);
            if (!inner.ok()) return fail(name);
            TRY(settle_below(inner->get(), owner));
            if (::fchmod(inner->get(), settled_mode(info.st_mode)) != 0) return fail(name);
        } else if (::fchmodat(folder, name.c_str(), settled_mode(info.st_mode), AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(name);
        }
    }
    return success();
}

Result<void> settle_bundle(int bundle, const std::optional<Owner>& owner) {
    TRY(settle_below(bundle, owner));
    struct stat info {};
    if (::fstat(bundle, &info) != 0 || (owner && ::fchown(bundle, owner->uid, owner->gid) != 0) ||
        ::fchmod(bundle, settled_mode(info.st_mode)) != 0)
        return make_error("无法设置更新应用的权限: " + os_error_text(errno));
    return success();
}

Result<void> injected(const SwapRequest& request, std::string_view step) {
    if (request.fault) return request.fault(step);
    return success();
}

// After the exchange: the target is the new bundle, with its executable.
Result<void> check_in_place(const SwapRequest& request, int parent, const std::string& target_name,
                            int bundle, const struct stat& identity, const std::string& executable) {
    const Error incomplete = make_error("更新应用安装后不完整，已恢复旧版本");
    if (!injected(request, "check").ok() || !entry_is(parent, target_name, identity)) return incomplete;
    struct stat info {};
    const std::string program = "Contents/MacOS/" + executable;
    if (::fstatat(bundle, program.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) return incomplete;
    return success();
}

// Puts the old bundle back after a failed check: exchanges it with what the
// target holds, or moves it in when the target is gone. When neither works
// the backup stays in the staging folder and the text says where.
Error restore(const SwapRequest& request, Stage& stage, const std::string& backup, int parent,
              const std::string& target_name, Error failure) {
    if (injected(request, "restore").ok()) {
        if (::renameat2(stage.fd.get(), backup.c_str(), parent, target_name.c_str(), RENAME_EXCHANGE) == 0)
            return failure;
        if (errno == ENOENT &&
            ::renameat2(stage.fd.get(), backup.c_str(), parent, target_name.c_str(), RENAME_NOREPLACE) == 0)
            return failure;
    }
    stage.keep = true;
    return make_error(failure.message + "\n" + std::string(kRestoreFailedText) +
                      (stage.shown / backup).string());
}

}  // namespace

Result<OpenedArchive> open_archive(const std::filesystem::path& archive) {
    const auto not_regular = [&] {
        return make_error(std::string(kNotRegularArchiveText) + ": " + archive.string());
    };
    const auto unreadable = [&](int error) {
        return make_error(std::string(kUnreadableArchiveText) + archive.string() + ": " +
                          os_error_text(error));
    };
    OpenedArchive opened;
    opened.fd = OwnedFd(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.fd.valid()) {
        if (errno == ELOOP) return not_regular();
        return unreadable(errno);
    }
    struct stat info {};
    if (::fstat(opened.fd.get(), &info) != 0) return unreadable(errno);
    if (!S_ISREG(info.st_mode)) return not_regular();
    opened.size = static_cast<uint64_t>(info.st_size);
    if (opened.size > kMaxImageBytes)
        return make_error(std::string(kArchiveTooLargeText) + ": " + archive.string());
    return opened;
}

Result<void> require_newer_version(std::string_view update, std::string_view installed) {
    if (update.empty()) return make_error("更新应用没有版本号，已拒绝安装");
    if (!is_newer_version(update, installed))
        return make_error("更新版本 " + std::string(update) + " 不比已安装的版本 " + std::string(installed) +
                          " 新，已拒绝安装");
    return success();
}

Result<void> check_target_path(const std::filesystem::path& target) {
    const std::string text = target.string();
    const bool normal = target.is_absolute() && !text.ends_with('/') &&
                        text.find("//") == std::string::npos && target.lexically_normal() == target &&
                        target.has_parent_path() && target.filename() != ".." &&
                        target.extension() == ".app" && target.stem() != "";
    if (!normal) return make_error("安装位置无效，无法安全安装: " + text);
    return success();
}

Result<std::string> install_signed_archive(const SwapRequest& request) {
    TRY(check_target_path(request.target));
    const std::filesystem::path folder = request.target.parent_path();
    const std::string target_name = request.target.filename().string();
    auto opened = open_folder_path(folder);
    if (!opened.ok()) return make_error("无法安全打开安装位置: " + opened.error());
    OwnedFd parent = std::move(*opened);
    struct stat installed {};
    if (::fstatat(parent.get(), target_name.c_str(), &installed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(installed.st_mode))
        return make_error("已安装的应用不是文件夹，无法安全安装: " + request.target.string());
    struct stat folder_info {};
    if (::fstat(parent.get(), &folder_info) != 0)
        return make_error("无法打开安装位置: " + os_error_text(errno));
    // With administrator rights the files go to the folder's owner, as
    // everything else in that folder is theirs.
    std::optional<Owner> owner;
    if (::geteuid() == 0) owner = Owner{folder_info.st_uid, folder_info.st_gid};

    // Checked before anything is written beside the installed bundle.
    OpenedArchive archive = TRY(open_archive(request.archive));
    Stage stage = TRY(make_stage(parent.get(), folder));
    MappedFile image = TRY(copy_archive(request.archive, archive, stage.fd.get()));
    archive.fd.reset();
    if (auto checked = verify_signature(image.bytes, request.signature, request.public_key); !checked.ok())
        return make_error(std::string(kSignatureRefusedText) + ": " + checked.error());

    if (::mkdirat(stage.fd.get(), kUnpacked, kStageMode) != 0)
        return make_error("无法挂载更新镜像: " + os_error_text(errno));
    OwnedFd unpacked = TRY(open_folder_at(stage.fd.get(), kUnpacked));
    if (auto extracted = extract_archive_at(image.bytes, unpacked.get()); !extracted.ok())
        return make_error("无法挂载更新镜像: " + extracted.error());
    FoundBundle found = TRY(find_bundle_at(unpacked.get(), stage.shown / kUnpacked, request.identifier));
    TRY(require_newer_version(found.version, request.installed_version));

    // Settled first: a folder moved to another parent must be writable.
    OwnedFd bundle = TRY(open_folder_at(unpacked.get(), found.name));
    TRY(settle_bundle(bundle.get(), owner));
    struct stat identity {};
    if (::fstat(bundle.get(), &identity) != 0)
        return make_error("无法移入暂存的更新应用: " + os_error_text(errno));
    if (::renameat(unpacked.get(), found.name.c_str(), stage.fd.get(), kNewBundle) != 0)
        return make_error("无法移入暂存的更新应用: " + os_error_text(errno));

    TRY(injected(request, "exchange"));
    if (::renameat2(stage.fd.get(), kNewBundle, parent.get(), target_name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return make_error("安装位置的文件系统不支持原子替换，无法安全安装: " + folder.string());
        return make_error("无法替换已安装的应用: " + os_error_text(errno));
    }
    // The old bundle now lies where the new one was; its name says so.
    std::string backup = kNewBundle;
    if (::renameat(stage.fd.get(), kNewBundle, stage.fd.get(), kOldBundle) == 0) backup = kOldBundle;

    if (auto placed =
            check_in_place(request, parent.get(), target_name, bundle.get(), identity, found.executable);
        !placed.ok())
        return restore(request, stage, backup, parent.get(), target_name, make_error(placed.error()));
    return found.executable;
}

}  // namespace tarnwick::updater
