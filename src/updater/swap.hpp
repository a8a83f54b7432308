// The swap: a signed archive put in place of the installed bundle. It runs as
// the player, or with administrator rights in a folder that others may add
// entries to when it is sticky, so it never resolves a path through a folder
// that someone else could change after it was checked. The installed bundle's
// folder is opened once; the staging folder is made in it and opened; the
// archive is copied from one open descriptor into the staging folder, and
// that copy is verified and unpacked there, every entry made relative to an
// open folder; the checked bundle is exchanged with the installed one in one
// atomic step, so the installed path always holds one whole bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/descriptor.hpp"

namespace tarnwick::updater {

inline constexpr std::string_view kSignatureRefusedText = "更新文件签名校验失败，已拒绝安装";
inline constexpr std::string_view kNotRegularArchiveText = "更新文件不是普通文件，已拒绝安装";
// An archive larger than kMaxImageBytes (download.hpp), refused before
// anything is written.
inline constexpr std::string_view kArchiveTooLargeText = "更新文件超过 1 GiB，已拒绝安装";
// An archive that grew while it was copied.
inline constexpr std::string_view kArchiveChangedText = "更新文件在复制时被改动，已拒绝安装";
// An archive that could not be opened or read: "{this}{path}: {reason}".
inline constexpr std::string_view kUnreadableArchiveText = "无法读取更新文件: ";
// The restore rule's text when the old bundle could not be put back.
inline constexpr std::string_view kRestoreFailedText = "恢复旧版本失败，备份保留在 ";

struct SwapRequest {
    std::filesystem::path archive;  // the signed archive, as the download wrote it
    std::string signature;          // base64, as the manifest gave it
    std::string public_key;         // base64 of the 32-byte Ed25519 key
    std::filesystem::path target;   // the installed bundle (check_target_path)
    std::string identifier;         // the bundle installed must carry this one
    // The installed bundle's version: only a newer bundle replaces it
    // (require_newer_version), on every path.
    std::string installed_version;
    // Tests only: called before the steps "exchange", "check" and "restore";
    // an error fails that step the way a failure of the system would.
    std::function<Result<void>(std::string_view step)> fault;
};

// Passes only when the version `update` is newer than `installed` (as
// is_newer_version reads them); otherwise "更新应用没有版本号，已拒绝安装" for an
// empty `update`, or "更新版本 {update} 不比已安装的版本 {installed} 新，已拒绝安装".
Result<void> require_newer_version(std::string_view update, std::string_view installed);

// The archive opened for reading, with the size it had when it was checked.
struct OpenedArchive {
    OwnedFd fd;
    uint64_t size = 0;
};

// Opens the archive without following a link and without waiting, and takes
// it only when it is a regular file no larger than kMaxImageBytes: whoever
// wrote it could have put a link or a pipe at its path. Fails with
// "{kNotRegularArchiveText}: {path}", "{kArchiveTooLargeText}: {path}" or
// "{kUnreadableArchiveText}{path}: {reason}".
Result<OpenedArchive> open_archive(const std::filesystem::path& archive);

// A target the swap takes: an absolute path in normal form (no ".", ".."
// or empty component, no trailing slash) of a folder named "*.app" below "/".
Result<void> check_target_path(const std::filesystem::path& target);

// Installs the bundle of the signed archive in place of `target`:
//  1. opens the target's folder, refusing a link anywhere on its path, and
//     checks that the target is a real folder;
//  2. opens the archive from a descriptor that is refused unless it is a
//     regular file (so neither a link nor a pipe is read), and refuses it
//     when it is larger than kMaxImageBytes, before anything is written;
//  3. makes the staging folder ".tarnwick-update.XXXXXX" in the target's
//     folder (mode 0700, checked to be the one just made);
//  4. copies the archive into it, no more than the size checked and keeping
//     its holes (copy_keeping_holes), checks the signature of the copy and
//     unpacks the copy there within kUnpackLimits (image.hpp);
//  5. chooses and checks the bundle as find_bundle_at does, refuses it when
//     it is not newer than `installed_version`, makes it the owner's to
//     write and nobody else's, without set-id bits, and when run by the
//     administrator gives it to the owner of the target's folder;
//  6. exchanges it with the target (renameat2 RENAME_EXCHANGE) and checks
//     that the target is the new bundle with its executable; if not, it
//     exchanges them back, and when even that fails keeps the old bundle in
//     the staging folder and says where ("{kRestoreFailedText}{path}");
//  7. removes the staging folder with the old bundle.
// Answers the new bundle's executable name; a failure before step 6 leaves
// the target untouched, and every failure but a kept backup leaves no
// staging folder, however deep what unpacking made and however few
// descriptors the process may open. A failure for want of descriptors names
// that cause.
Result<std::string> install_signed_archive(const SwapRequest& request);

}  // namespace tarnwick::updater
