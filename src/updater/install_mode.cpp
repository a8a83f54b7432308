#include "updater/install_mode.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/base64.hpp"
#include "base/console.hpp"
#include "base/os_error.hpp"
#include "updater/signature.hpp"

namespace tarnwick::updater {
namespace {

constexpr size_t kInstallModeArgs = 5;  // the flag and the four values
constexpr mode_t kInstallModeUmask = 022;
constexpr uint64_t kMaxProgramBytes = uint64_t{1} << 30;
constexpr const char* kSealedName = "tarnwick-install";
constexpr const char* kShell = "/bin/sh";
constexpr std::string_view kRunFirstArgument = "exec \"$0\" \"$@\"";

// Newer kernels ask whether a memory file may be run; older ones refuse the
// flag, and run any memory file.
constexpr unsigned kMemfdExec = 0x0010U;  // MFD_EXEC
constexpr int kSealExec = 0x0020;         // F_SEAL_EXEC: its mode cannot change either

Error refuse(const std::string& what) { return make_error("安装模式的参数无效: " + what); }

bool decodes_to(std::string_view text, size_t bytes) {
    auto decoded = decode_base64(text);
    return decoded.ok() && decoded->size() == bytes;
}

}  // namespace

StepCommand install_mode_command(const std::string& elevate_tool, const std::string& program,
                                 const SwapRequest& request, const std::string& search_path) {
    // The copy is reached through /proc, whose link an elevation tool may
    // resolve to the copy's name, which names no file (pkexec does so with
    // the program it is given); the system's shell runs it by that path.
    return StepCommand{
        elevate_tool,
        {kShell, "-c", std::string(kRunFirstArgument), program, std::string(kInstallModeFlag),
         request.archive.string(), request.signature, request.public_key, request.target.string()},
        search_path};
}

Result<SwapRequest> read_install_mode_args(std::span<const std::string_view> args,
                                           std::string_view identifier) {
    if (args.size() != kInstallModeArgs || args[0] != kInstallModeFlag)
        return refuse("需要且只接受更新文件、签名、公钥和安装位置四项");
    SwapRequest request;
    request.archive = std::string(args[1]);
    request.signature = std::string(args[2]);
    request.public_key = std::string(args[3]);
    request.target = std::string(args[4]);
    request.identifier = std::string(identifier);
    if (!request.archive.is_absolute()) return refuse("更新文件不是绝对路径");
    if (!decodes_to(request.signature, kSignatureBytes)) return refuse("签名不是 64 字节的 base64 文本");
    if (!decodes_to(request.public_key, kPublicKeyBytes)) return refuse("公钥不是 32 字节的 base64 文本");
    TRY(check_target_path(request.target));
    return request;
}

int run_install_mode(std::span<const std::string_view> args, std::string_view identifier) {
    ::umask(kInstallModeUmask);
    auto request = read_install_mode_args(args, identifier);
    if (!request.ok()) {
        console_err(request.error());
        return kInstallModeRefused;
    }
    auto installed = install_signed_archive(*request);
    if (!installed.ok()) {
        console_err(installed.error());
        return kInstallModeFailed;
    }
    return 0;
}

Result<SealedProgram> sealed_program_copy(const std::filesystem::path& program) {
    const auto fail = [](const std::string& what) { return make_error("无法准备安装程序: " + what); };
    OwnedFd source(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return fail(program.string() + ": " + os_error_text(errno));
    OwnedFd copy(::memfd_create(kSealedName, MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec));
    if (!copy.valid() && errno == EINVAL)
        copy = OwnedFd(::memfd_create(kSealedName, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy.valid()) return fail(os_error_text(errno));
    // No program of ours comes near 1 GiB.
    if (auto copied = copy_descriptor(source.get(), copy.get(), kMaxProgramBytes, "larger than 1 GiB");
        !copied.ok())
        return fail(copied.error());
    int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (::fcntl(copy.get(), F_ADD_SEALS, seals | kSealExec | F_SEAL_SEAL) != 0 &&
        (errno != EINVAL || ::fcntl(copy.get(), F_ADD_SEALS, seals | F_SEAL_SEAL) != 0))
        return fail(os_error_text(errno));
    SealedProgram sealed;
    sealed.path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(copy.get());
    sealed.fd = std::move(copy);
    return sealed;
}

}  // namespace tarnwick::updater
