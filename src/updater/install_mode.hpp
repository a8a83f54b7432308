// The program's install mode: the step of an update that runs with
// administrator rights. The elevation tool starts the installed program
// itself, by its absolute path, as
//
//   <bundle>/Contents/MacOS/<executable> --install-update <archive> <signature>
//
// Everything the player's process could change or name is out of it: the
// program run is a file that only root may change, found from "/" without a
// link; the key is the one that program carries; the bundle replaced is the
// one that holds it, and only by a newer version. It reads no settings, no
// environment and no data folder, and nothing it runs or loads is found
// through the environment: it empties its environment before the code of
// any library runs (restart_install_mode_without_environment), and starts
// the crypto library without a configuration file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/install_step.hpp"
#include "updater/swap.hpp"

namespace tarnwick::updater {

inline constexpr std::string_view kInstallModeFlag = "--install-update";

// Exit statuses of the install mode.
inline constexpr int kInstallModeFailed = 1;
inline constexpr int kInstallModeRefused = 2;

// Where a bundle may carry the key that its install mode checks archives
// against: base64 of the 32-byte Ed25519 key, white space around it ignored.
inline constexpr std::string_view kBundleKeyFile = "Contents/Resources/update-public-key";

// The elevation tool's command line: the installed `program` in install mode
// for this archive and signature.
StepCommand install_mode_command(const std::string& elevate_tool, const std::filesystem::path& program,
                                 const std::filesystem::path& archive, const std::string& signature,
                                 const std::string& search_path);

// The key that the install mode of `bundle` checks archives against: the
// bundle's key file when it has one, else the key built into the program.
// The file must be one that only root or `owner` can change
// (open_owned_file); without either key, or with a file that is not a key,
// it fails.
Result<std::string> install_mode_public_key(const std::filesystem::path& bundle, uid_t owner);

// The version in `bundle`'s Info.plist, which only root or `owner` can
// change.
Result<std::string> installed_bundle_version(const std::filesystem::path& bundle, uid_t owner);

// The program's pre-initialisation hook, which the executable lists in its
// .preinit_array: the C library's loader calls it with the process's
// arguments and environment after mapping every shared library but before
// the constructor of any of them (preloaded ones included) and before
// `environ` is even set. For the install mode with anything in its
// environment, it runs the program's own executable again
// (/proc/self/exe) with the same arguments and an empty environment, so that
// no code of any library, not even a constructor that reads its settings as
// the library is loaded, runs while a setting of whoever started it is set.
// When that cannot be done it writes why to standard error and ends the
// process with kInstallModeRefused; nothing of a library runs. For anything
// else it returns at once. It calls only system calls and the C library's
// plainest functions, as nothing else is ready yet.
void restart_install_mode_without_environment(int argc, char** argv, char** envp);

// The install mode's first step in main, which finds the environment empty
// when the pre-initialisation hook did its work: it starts the crypto
// library so that it loads no configuration file. Should the environment
// not be empty (a build whose executable lacks the hook), it runs the
// executable again as the hook would, and this call does not return. Fails,
// with the environment emptied, when the executable cannot be run again or
// the crypto library not started; the install mode must then refuse to run.
Result<void> enter_install_mode(char** argv);

// Runs the install mode and answers its exit status: 0 installed,
// kInstallModeRefused when the arguments, its own program, its key or its
// bundle's version were refused before any work, kInstallModeFailed when the
// swap failed; the reason goes to standard error. The arguments (after the
// program's name) must be exactly the flag, the archive as an absolute path
// and the signature as the base64 text of 64 bytes. The program must be a
// file that only root and the user it runs as can change, reached from "/"
// without a link, and be this process's own executable; the bundle around it
// is the one replaced, by a bundle that carries `identifier`.
int run_install_mode(std::span<const std::string_view> args, std::string_view identifier);

}  // namespace tarnwick::updater
