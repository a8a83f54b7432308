#include "updater/installer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "updater/bundle.hpp"
#include "updater/download.hpp"
#include "updater/image.hpp"
#include "updater/signature.hpp"

namespace tarnwick::updater {

namespace {

constexpr std::string_view kSignatureRefusedText = "更新文件签名校验失败，已拒绝安装";

// The part both install scripts share: with $stage, $target and $executable
// set, it moves the old bundle aside, moves the new one into place, checks
// it there and only then commits; any failure before that moves the new
// bundle out again and the old one back. A failed restore keeps the backup
// and says where it is.
constexpr std::string_view kSwapPart = R"(committed=0
swapped=0
finish() {
    status=$?
    trap - EXIT
    if [ "$committed" != 1 ] && [ -e "$stage/old.app" ]; then
        if [ "$swapped" = 1 ]; then
            mv -- "$target" "$stage/refused.app" || true
        fi
        if [ -e "$target" ] || [ -L "$target" ] || ! mv -- "$stage/old.app" "$target"; then
            echo "恢复旧版本失败，备份保留在 $stage/old.app" >&2
            exit 1
        fi
    fi
    rm -rf -- "$stage" || true
    exit "$status"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM
swap_in() {
    mv -- "$target" "$stage/old.app"
    mv -- "$1" "$target"
    swapped=1
    if [ -L "$target" ] || [ ! -d "$target" ] || [ -L "$target/Contents" ] || [ -L "$target/Contents/MacOS" ] ||
        [ ! -f "$target/Contents/MacOS/$executable" ] || [ ! -x "$target/Contents/MacOS/$executable" ]; then
        echo "更新应用安装后不完整，已恢复旧版本" >&2
        exit 1
    fi
    committed=1
}
)";

// Run as the user: $1 the checked bundle, $2 the installed one, $3 its
// executable's name.
constexpr std::string_view kDirectPrologue = R"(set -eu
src=$1
target=$2
executable=$3
parent_dir=$(dirname -- "$target")
if [ ! -w "$parent_dir" ] || [ ! -w "$target" ]; then
    exit 77
fi
stage=$(mktemp -d "$parent_dir/.tarnwick-update.XXXXXX")
)";
constexpr std::string_view kDirectBody = R"(cp -a -- "$src" "$stage/new.app"
chmod -R u+w -- "$stage/new.app"
swap_in "$stage/new.app"
)";

// Run with administrator rights. Nothing the user can write is installed:
// the archive is copied into a staging folder that only the administrator
// may enter, its signature is checked on that copy, and the bundle is
// unpacked from it there, checked again and given to the owner of the
// folder it is installed in. $1 the archive, $2 its signature (base64), $3
// the public key (base64 of its 32 bytes), $4 the bundle's name in the
// archive, $5 its executable's name, $6 the installed bundle.
constexpr std::string_view kElevatedPrologue = R"(set -eu
umask 022
PATH=/usr/bin:/bin
export PATH
archive=$1
signature=$2
public_key=$3
bundle=$4
executable=$5
target=$6
parent_dir=$(dirname -- "$target")
owner=$(stat -c %u:%g -- "$parent_dir")
stage=$(mktemp -d "$parent_dir/.tarnwick-update.XXXXXX")
)";
constexpr std::string_view kElevatedBody = R"(refuse() {
    echo "$1" >&2
    exit 1
}
if [ -L "$archive" ] || [ ! -f "$archive" ]; then
    refuse "更新文件不是普通文件，已拒绝安装"
fi
cp -- "$archive" "$stage/image.tar.gz"
printf -- '-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA%s\n-----END PUBLIC KEY-----\n' "$public_key" > "$stage/key.pem"
printf '%s' "$signature" | openssl base64 -d -A > "$stage/signature"
if ! openssl pkeyutl -verify -pubin -inkey "$stage/key.pem" -rawin -in "$stage/image.tar.gz" \
    -sigfile "$stage/signature" > /dev/null 2>&1; then
    refuse "$bad_signature"
fi
mkdir "$stage/image"
tar -xzf "$stage/image.tar.gz" -C "$stage/image" --no-same-owner --no-same-permissions
new=$stage/image/$bundle
if [ -L "$new" ] || [ ! -d "$new" ] || [ -L "$new/Contents" ] || [ -L "$new/Contents/MacOS" ]; then
    refuse "$linked_bundle: $bundle"
fi
unsafe=$(find "$new" \( -lname '/*' -o -lname '..' -o -lname '../*' -o -lname '*/..' -o -lname '*/../*' \
    -o ! \( -type f -o -type d -o -type l \) \) -print)
if [ -n "$unsafe" ]; then
    refuse "$linked_bundle: $unsafe"
fi
chmod -R u+w,go-w,ug-s -- "$new"
chown -R -h -- "$owner" "$new"
swap_in "$new"
)";

std::string compose(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text += part;
    return text;
}

const std::string& direct_script() {
    static const std::string text = compose({kDirectPrologue, kSwapPart, kDirectBody});
    return text;
}

const std::string& elevated_script() {
    static const std::string text =
        compose({kElevatedPrologue, "linked_bundle='", kLinkedBundleText, "'\nbad_signature='",
                 kSignatureRefusedText, "'\n", kSwapPart, kElevatedBody});
    return text;
}

}  // namespace

const std::string_view kInstallScript = direct_script();
const std::string_view kElevatedInstallScript = elevated_script();

namespace {

constexpr mode_t kMountPointMode = 0777;
constexpr mode_t kScriptMode = 0700;
constexpr mode_t kAnyExecuteBit = 0111;
constexpr const char* kShell = "/bin/sh";

std::string errno_text(int error) { return std::strerror(error); }

// The work folder and its mount point, cleaned up as the installation ends:
// detached, then removed; after a failed detach both stay.
struct WorkFolder {
    std::filesystem::path path;
    bool attached = false;

    std::filesystem::path mount_point() const { return path / "mount"; }
    std::filesystem::path script() const { return path / "install.sh"; }

    ~WorkFolder() {
        if (path.empty()) return;
        if (attached && !detach_image(mount_point()).ok()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

Result<void> write_script(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kScriptMode);
    if (fd < 0) return make_error(errno_text(errno));
    std::string_view rest = kInstallScript;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return make_error(errno_text(error));
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) return make_error(errno_text(errno));
    return success();
}

// The first .app entry of the mount point, by name, whose identifier is ours.
Result<std::filesystem::path> find_new_bundle(const std::filesystem::path& mount_point,
                                              const std::string& identifier) {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(mount_point, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) return make_error(ec.message());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (entry.extension() != ".app") continue;
        auto found = read_bundle_plist_key(entry, "CFBundleIdentifier");
        if (found.ok() && found.value() == identifier) return entry;
    }
    return make_error("更新镜像中未找到匹配的 Tarnwick 应用");
}

// The bundle's executable name, when it names a regular file with an execute
// bit in Contents/MacOS.
Result<std::string> checked_executable(const std::filesystem::path& bundle) {
    std::string name = TRY(read_bundle_plist_key(bundle, "CFBundleExecutable"));
    const Error invalid = make_error("更新应用缺少有效的可执行文件");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return invalid;
    struct stat info {};
    const std::filesystem::path file = bundle / "Contents" / "MacOS" / name;
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & kAnyExecuteBit) == 0)
        return invalid;
    return name;
}

Result<void> run_script(const WorkFolder& work, const ElevatedInstall& install,
                        const InstallSettings& settings) {
    StepCommand direct{
        kShell,
        {work.script().string(), install.new_bundle.string(), install.target.string(), install.executable},
        settings.search_path};
    auto ran = run_captured(direct);
    if (!ran.ok()) return make_error("无法安装更新: " + ran.error());
    if (ran->exit_status == 0) return success();
    if (ran->exit_status != kNeedsElevationStatus)
        return make_error("无法安装更新: " + decode_trimmed(ran->standard_error));
    if (!settings.elevate_tool || settings.elevate_tool->empty())
        return make_error(
            "无法授权安装更新: the installed program's folder is not writable and no elevation tool "
            "is set (TARNWICK_ELEVATE_TOOL)");
    TRY(run_install_step("无法授权安装更新",
                         elevated_install_command(*settings.elevate_tool, install, settings.search_path)));
    return success();
}

}  // namespace

StepCommand elevated_install_command(const std::string& elevate_tool, const ElevatedInstall& install,
                                     const std::string& search_path) {
    // The script travels as text in the arguments, never as a path to a file
    // that someone else could change before the tool runs it; it trusts no
    // file of the user's but the archive, and checks that itself.
    return StepCommand{elevate_tool,
                       {kShell, "-c", std::string(kElevatedInstallScript), "sh", install.archive.string(),
                        install.signature, install.public_key, install.new_bundle.filename().string(),
                        install.executable, install.target.string()},
                       search_path};
}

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
    auto image = map_file(installer_path);
    if (!image.ok()) return make_error(std::string(kSignatureRefusedText) + ": " + image.error());
    if (auto checked = verify_signature(image->bytes, verified->signature, settings.public_key);
        !checked.ok())
        return make_error(std::string(kSignatureRefusedText) + ": " + checked.error());

    std::string pattern = (settings.temp_dir / "tarnwick-update.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return make_error("无法创建更新临时目录: " + errno_text(errno));
    WorkFolder work{pattern};
    if (::mkdir(work.mount_point().c_str(), kMountPointMode) != 0) return make_error(errno_text(errno));
    TRY(write_script(work.script()));

    work.attached = true;  // a partial extraction is cleaned up like a whole one
    if (auto attached = attach_image(image->bytes, work.mount_point()); !attached.ok())
        return make_error("无法挂载更新镜像: " + attached.error());

    ElevatedInstall install;
    install.archive = installer_path;
    install.signature = verified->signature;
    install.public_key = settings.public_key;
    install.new_bundle = TRY(find_new_bundle(work.mount_point(), settings.bundle_identifier));
    // Refused before the installed bundle is touched.
    TRY(check_bundle_tree(install.new_bundle));
    install.executable = TRY(checked_executable(install.new_bundle));
    install.target = *running_bundle;
    TRY(run_script(work, install, settings));
    return install.target / "Contents" / "MacOS" / install.executable;
}

Result<void> install_and_restart(const std::string& installer_path, const InstallSettings& settings,
                                 const RestartHook& restart) {
    std::filesystem::path executable = TRY(install_update(installer_path, settings));
    restart(executable);
    return success();
}

}  // namespace tarnwick::updater
