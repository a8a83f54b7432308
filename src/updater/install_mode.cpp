/*
 * Runs the privileged install step from three arguments: the install flag, an absolute path to an
 * update archive, and its base64 signature. Before anything else, the process re-executes itself
 * with an empty environment. It then locates its own bundle from the executable the kernel is
 * running, and reads that bundle's public key and installed version, each from a file owned by the
 * effective user. The assembled SwapRequest goes to install_signed_archive. Exit codes separate a
 * refused request (kInstallModeRefused) from a failed install (kInstallModeFailed).
 */
#include "updater/install_mode.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/base64.hpp"
#include "base/console.hpp"
#include "base/os_error.hpp"
#include "updater/bundle.hpp"
#include "updater/descriptor.hpp"
#include "updater/signature.hpp"

extern char** environ;

namespace tarnwick::updater {
namespace {

// args[0] is the flag, args[1] the archive and args[2] the signature, the same order
// install_mode_command puts them in after the program.
constexpr size_t kInstallModeArgs = 3;  // the flag and the two values
// Set first in run_install_mode, so nothing the install creates is writable by group or others.
constexpr mode_t kInstallModeUmask = 022;
// A key file holds some 44 characters; a bigger one is no key of ours.
constexpr size_t kMaxKeyFileBytes = 4096;

// Why the install mode would not run when it could not leave its environment.
constexpr const char* kRestartRefusedText = "安装模式拒绝运行: 无法以空环境重新启动: ";

// Runs this process's own executable with these arguments and no
// environment; answers errno when that fails.
int run_again_without_environment(char** argv) {
    // argv is passed on unchanged, so the new process sees the same flag and values; execve
    // returns only when it fails, which is why errno is the answer.
    char* const no_environment[] = {nullptr};
    ::execve("/proc/self/exe", argv, no_environment);
    return errno;
}

Error refuse_args(const std::string& what) { return make_error("安装模式的参数无效: " + what); }
Error refuse_run(const std::string& what) { return make_error("安装模式拒绝运行: " + what); }

// True only for text that decodes and yields exactly `bytes` bytes; text that decodes to 63 bytes
// is refused like text that does not decode.
bool decodes_to(std::string_view text, size_t bytes) {
    auto decoded = decode_base64(text);
    return decoded.ok() && decoded->size() == bytes;
}

// Only the form is checked here; whether the archive exists or is valid is left to the install
// itself.
Result<SwapRequest> read_install_mode_args(std::span<const std::string_view> args) {
    if (args.size() != kInstallModeArgs || args[0] != kInstallModeFlag)
        return refuse_args("需要且只接受更新文件和签名两项");
    SwapRequest request;
    request.archive = std::string(args[1]);
    request.signature = std::string(args[2]);
    if (!request.archive.is_absolute()) return refuse_args("更新文件不是绝对路径");
    if (!decodes_to(request.signature, kSignatureBytes)) return refuse_args("签名不是 64 字节的 base64 文本");
    return request;
}

// The bundle around this process's own executable. Whoever started us named
// the program; what counts is the file the kernel runs, which must be one
// that only root and `owner` can change, met from "/" without a link.
Result<std::filesystem::path> own_bundle(uid_t owner) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return refuse_run("无法确定正在运行的程序: " + error.message());
    auto file = open_owned_file(executable, owner);
    if (!file.ok()) return refuse_run(file.error());
    struct stat opened {};
    struct stat running {};
    // The path read from the link could name a different file by the time it is opened, so the
    // opened descriptor must be the same file that /proc/self/exe resolves to now.
    if (::fstat(file->get(), &opened) != 0 || ::stat("/proc/self/exe", &running) != 0 ||
        !same_file(opened, running))
        return refuse_run("正在运行的程序不是 " + executable.string());
    auto bundle = bundle_of_executable(executable);
    if (!bundle) return refuse_run("程序不在应用包中: " + executable.string());
    return *bundle;
}

Result<SwapRequest> install_mode_request(std::span<const std::string_view> args,
                                         std::string_view identifier) {
    // Order matters: the key and the version are read from the bundle found here, and each must be
    // owned by the effective user or root.
    SwapRequest request = TRY(read_install_mode_args(args));
    const uid_t owner = ::geteuid();
    request.target = TRY(own_bundle(owner));
    request.public_key = TRY(install_mode_public_key(request.target, owner));
    request.installed_version = TRY(installed_bundle_version(request.target, owner));
    request.identifier = std::string(identifier);
    return request;
}

}  // namespace

StepCommand install_mode_command(const std::string& elevate_tool, const std::filesystem::path& program,
                                 const std::filesystem::path& archive, const std::string& signature,
                                 const std::string& search_path) {
    return StepCommand{elevate_tool,
                       {program.string(), std::string(kInstallModeFlag), archive.string(), signature},
                       search_path};
}

void restart_install_mode_without_environment(int argc, char** argv, char** envp) {
    // Returns and lets the caller go on in two cases: outside install mode, and when the
    // environment is already empty, which is the case in the re-executed process.
    if (argc < 2 || argv == nullptr || argv[1] == nullptr || argv[1] != kInstallModeFlag) return;
    if (envp == nullptr || *envp == nullptr) return;
    const int error = run_again_without_environment(argv);
    // No library has run yet, and none may while this environment is set:
    // the text goes out by system calls alone. In the "C" locale, which
    // nothing has changed yet, strerror reads no file.
    const auto say = [](const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); };
    say(kRestartRefusedText);
    say(std::strerror(error));
    say("\n");
    ::_exit(kInstallModeRefused);
}

Result<void> enter_install_mode(char** argv) {
    if (environ != nullptr && *environ != nullptr) {
        // If the re-exec fails, the environment is still cleared before the refusal is returned,
        // so the caller never continues with it.
        const int error = run_again_without_environment(argv);
        ::clearenv();
        return make_error(kRestartRefusedText + os_error_text(error));
    }
    ::clearenv();
    if (auto started = start_crypto_without_configuration(); !started.ok())
        return refuse_run(started.error());
    return success();
}

Result<std::string> install_mode_public_key(const std::filesystem::path& bundle, uid_t owner) {
    const std::filesystem::path file = bundle / kBundleKeyFile;
    struct stat info {};
    // Only a file that is absent falls back to the built-in key; any other lstat failure, and any
    // file that exists, goes through open_owned_file, which reports the problem.
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) {
        std::string key = built_in_public_key();
        if (key.empty())
            return make_error("没有可用的更新签名公钥: 程序未内置公钥，应用包中也没有 " + file.string());
        return key;
    }
    const auto fail = [&](const std::string& what) { return make_error("无法读取更新签名公钥: " + what); };
    auto opened = open_owned_file(file, owner);
    if (!opened.ok()) return fail(opened.error());
    auto text = read_descriptor(opened->get(), kMaxKeyFileBytes, "文件过大");
    if (!text.ok()) return fail(file.string() + ": " + text.error());
    // Surrounding whitespace, such as a trailing newline, is trimmed before the exact 32-byte
    // length check.
    std::string key = decode_trimmed(*text);
    if (!decodes_to(key, kPublicKeyBytes)) return fail(file.string() + ": 不是 32 字节的 base64 文本");
    return key;
}

Result<std::string> installed_bundle_version(const std::filesystem::path& bundle, uid_t owner) {
    const std::filesystem::path plist = bundle / "Contents" / "Info.plist";
    const auto fail = [](const std::string& what) { return make_error("无法读取已安装应用的版本: " + what); };
    auto opened = open_owned_file(plist, owner);
    if (!opened.ok()) return fail(opened.error());
    auto version = read_plist_file_key(opened->get(), kVersionKey);
    if (!version.ok()) return fail(plist.string() + ": " + version.error());
    // A plist that has the key with an empty value is refused, the same as one that lacks the key.
    if (version->empty()) return fail(plist.string() + ": empty " + std::string(kVersionKey));
    return version;
}

int run_install_mode(std::span<const std::string_view> args, std::string_view identifier) {
    ::umask(kInstallModeUmask);
    auto request = install_mode_request(args, identifier);
    if (!request.ok()) {
        console_err(request.error());
        return kInstallModeRefused;
    }
    // Only requests that passed every check get here; a failure after this point returns
    // kInstallModeFailed rather than kInstallModeRefused.
    auto installed = install_signed_archive(*request);
    if (!installed.ok()) {
        console_err(installed.error());
        return kInstallModeFailed;
    }
    return 0;
}

}  // namespace tarnwick::updater
