// The program's install mode: the step of an update that runs with
// administrator rights. The elevation tool starts the program as
//
//   <program> --install-update <archive> <signature> <public key> <target>
//
// (through /bin/sh, see install_mode_command)
// and it does nothing but the swap (swap.hpp): no settings, no environment,
// no data folder, no other argument. What it runs is a sealed copy of the
// running program's bytes, so nothing the player may write (the installed
// bundle may be theirs) is run with those rights.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/descriptor.hpp"
#include "updater/install_step.hpp"
#include "updater/swap.hpp"

namespace tarnwick::updater {

inline constexpr std::string_view kInstallModeFlag = "--install-update";

// Exit statuses of the install mode.
inline constexpr int kInstallModeFailed = 1;
inline constexpr int kInstallModeRefused = 2;

// The elevation tool's command line: `program` in install mode for the
// request's archive, signature, key and target, run by /bin/sh.
StepCommand install_mode_command(const std::string& elevate_tool, const std::string& program,
                                 const SwapRequest& request, const std::string& search_path);

// The request that the install mode's arguments (after the program's name,
// starting with the flag) make: exactly the four, the archive an absolute
// path, the signature and key base64 of 64 and 32 bytes, the target as
// check_target_path takes it. Anything else is refused.
Result<SwapRequest> read_install_mode_args(std::span<const std::string_view> args,
                                           std::string_view identifier);

// Runs the install mode and answers its exit status: 0 installed,
// kInstallModeFailed when the swap failed, kInstallModeRefused when the
// arguments were; the reason goes to standard error.
int run_install_mode(std::span<const std::string_view> args, std::string_view identifier);

// A copy of a program that nobody can change: a memory file sealed against
// writing, run as /proc/<our pid>/fd/<n> for as long as the copy lives.
struct SealedProgram {
    OwnedFd fd;
    std::string path;
};

// Copies `program` (by default the running one, /proc/self/exe).
Result<SealedProgram> sealed_program_copy(const std::filesystem::path& program);

}  // namespace tarnwick::updater
