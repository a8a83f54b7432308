#include "updater/installer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/os_error.hpp"
#include "updater/bundle.hpp"
#include "updater/descriptor.hpp"
#include "updater/download.hpp"
#include "updater/image.hpp"
#include "updater/install_mode.hpp"
#include "updater/signature.hpp"
#include "updater/swap.hpp"

namespace tarnwick::updater {
namespace {

constexpr mode_t kMountPointMode = 0777;

std::string errno_text(int error) { return std::strerror(error); }

// The work folder and its mount point, cleaned up as the installation ends:
// detached, then removed; after a failed detach both stay.
struct WorkFolder {
    std::filesystem::path path;
    bool attached = false;
    // Held from when the folder is made and given up for its removal, which
    // needs three: the mount point and two for the walk below it
    // (remove_tree_below). A step that failed for want of descriptors has
    // left it none.
    std::array<OwnedFd, 3> spare;

    std::filesystem::path mount_point() const { return path / "mount"; }

    ~WorkFolder() {
        for (OwnedFd& held : spare) held.reset();
        if (path.empty()) return;
        if (attached && !detach_image(mount_point()).ok()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The player may not replace the installed bundle: they may not write it or
// the folder it is in.
bool needs_elevation(const std::filesystem::path& target) {
    return ::access(target.parent_path().c_str(), W_OK) != 0 || ::access(target.c_str(), W_OK) != 0;
}

// The version of the player's own bundle, as its Info.plist gives it.
Result<std::string> own_bundle_version(const std::filesystem::path& bundle) {
    const std::filesystem::path plist = bundle / "Contents" / "Info.plist";
    const auto fail = [&](const std::string& what) {
        return make_error("无法读取已安装应用的版本: " + plist.string() + ": " + what);
    };
    OwnedFd file(::open(plist.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return fail(os_error_text(errno));
    auto version = read_plist_file_key(file.get(), kVersionKey);
    if (!version.ok()) return fail(version.error());
    if (version->empty()) return fail("empty " + std::string(kVersionKey));
    return version;
}

// Asks for rights only to run a program that nobody but root may change:
// the installed one, which its install mode checks again. Before that, the
// archive must be one that install mode would take (its key, a newer
// version), so no password is asked for an update that it would refuse.
Result<void> swap_with_rights(const SwapRequest& request, const FoundBundle& found, const MappedFile& image,
                              const InstallSettings& settings) {
    const auto refuse = [](const std::string& why) { return make_error("无法授权安装更新: " + why); };
    if (!settings.elevate_tool || settings.elevate_tool->empty())
        return refuse(
            "the installed program's folder is not writable and no elevation tool is set "
            "(TARNWICK_ELEVATE_TOOL)");
    if (auto owned = open_owned_file(settings.executable, 0); !owned.ok())
        return refuse(std::string(kNotRootsOnlyText) + ": " + owned.error());
    auto key = install_mode_public_key(request.target, 0);
    if (!key.ok()) return refuse(key.error());
    if (auto checked = verify_signature(image.bytes, request.signature, *key); !checked.ok())
        return refuse(std::string(kSignatureRefusedText) + ": " + checked.error());
    auto installed = installed_bundle_version(request.target, 0);
    if (!installed.ok()) return refuse(installed.error());
    if (auto newer = require_newer_version(found.version, *installed); !newer.ok())
        return refuse(newer.error());
    TRY(run_install_step("无法授权安装更新",
                         install_mode_command(*settings.elevate_tool, settings.executable, request.archive,
                                              request.signature, settings.search_path)));
    return success();
}

}  // namespace

InstallSettings install_settings(std::string bundle_identifier) {
    InstallSettings settings;
    std::error_code ec;
    settings.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        settings.executable.clear();
        settings.executable_error = ec.message();
    }
    settings.bundle_identifier = std::move(bundle_identifier);
    settings.temp_dir = temporary_folder();
    settings.public_key = configured_public_key();
    const char* tool = std::getenv("TARNWICK_ELEVATE_TOOL");
    if (tool != nullptr && *tool != '\0') settings.elevate_tool = tool;
    return settings;
}

Result<std::filesystem::path> install_update(const std::string& installer_path,
                                             const InstallSettings& settings) {
    struct stat image_info {};
    if (::stat(installer_path.c_str(), &image_info) != 0)
        return make_error("Installer file not found at: " + installer_path);
    if (settings.executable.empty()) return make_error(settings.executable_error);
    auto running_bundle = bundle_of_executable(settings.executable);
    if (!running_bundle) return make_error("无法定位当前应用，请从已安装的 Tarnwick.app 中更新");

    // Only an image this run downloaded and verified is installed, and it is
    // verified again: the bytes extracted below are the bytes checked here.
    auto verified = verified_download(installer_path);
    if (!verified) return make_error("更新文件未经本次下载校验，已拒绝安装: " + installer_path);
    OpenedArchive archive = TRY(open_archive(installer_path));
    auto image = map_descriptor(archive.fd.get());
    if (!image.ok())
        return make_error(std::string(kUnreadableArchiveText) + installer_path + ": " + image.error());
    archive.fd.reset();
    if (auto checked = verify_signature(image->bytes, verified->signature, settings.public_key);
        !checked.ok())
        return make_error(std::string(kSignatureRefusedText) + ": " + checked.error());

    std::string pattern = (settings.temp_dir / "tarnwick-update.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return make_error("无法创建更新临时目录: " + errno_text(errno));
    WorkFolder work{pattern};
    for (OwnedFd& held : work.spare) {
        held = OwnedFd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!held.valid()) return make_error("无法创建更新临时目录: " + errno_text(errno));
    }
    if (::mkdir(work.mount_point().c_str(), kMountPointMode) != 0) return make_error(errno_text(errno));

    work.attached = true;  // a partial extraction is cleaned up like a whole one
    if (auto attached = attach_image(image->bytes, work.mount_point()); !attached.ok())
        return make_error("无法挂载更新镜像: " + attached.error());
    // The bundle is chosen and checked here, before anything is asked of the
    // player; the swap checks its own copy again.
    OwnedFd mount(::open(work.mount_point().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!mount.valid()) return make_error(errno_text(errno));
    FoundBundle found = TRY(find_bundle_at(mount.get(), work.mount_point(), settings.bundle_identifier));

    SwapRequest request;
    request.archive = installer_path;
    request.signature = verified->signature;
    request.public_key = settings.public_key;
    request.target = *running_bundle;
    request.identifier = settings.bundle_identifier;
    if (needs_elevation(request.target)) {
        TRY(swap_with_rights(request, found, *image, settings));
    } else {
        auto installed = own_bundle_version(request.target);
        if (!installed.ok()) return make_error("无法安装更新: " + installed.error());
        request.installed_version = *installed;
        request.fault = settings.swap_fault;
        if (auto swapped = install_signed_archive(request); !swapped.ok())
            return make_error("无法安装更新: " + swapped.error());
    }
    return request.target / "Contents" / "MacOS" / found.executable;
}

Result<void> install_and_restart(const std::string& installer_path, const InstallSettings& settings,
                                 const RestartHook& restart) {
    std::filesystem::path executable = TRY(install_update(installer_path, settings));
    restart(executable);
    return success();
}

}  // namespace tarnwick::updater
