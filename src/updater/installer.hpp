// The update installer: take the image this run downloaded and verified,
// attach it, find and check the bundle with our identifier, replace the
// installed bundle with it through the swap (swap.hpp), run by the program
// itself when the player may write the bundle and its folder, otherwise by
// the installed program's install mode under an elevation tool (only when
// nobody but root may change that program), clean up and restart from the
// new executable.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/install_step.hpp"

namespace tarnwick::updater {

// Why no rights are asked for: the program that would run with them is not
// one that only root may change, so the player (or whoever else may change
// it) could have put their own in its place. The text goes on with the
// first file or folder on the way that others may change.
inline constexpr std::string_view kNotRootsOnlyText =
    "已安装的程序并非只有管理员能修改，不能以管理员权限运行";

struct InstallSettings {
    std::filesystem::path executable;  // the running program; empty when unknown
    std::string executable_error;      // why it is unknown
    std::string bundle_identifier;     // the bundle to install must carry this one
    std::filesystem::path temp_dir;    // the work folder is made inside it
    // Base64 Ed25519 public key of the player's own updates; an update with
    // rights is checked against the key of the installed bundle's install
    // mode (install_mode_public_key).
    std::string public_key;
    // A program that runs a command with administrator rights (pkexec, for
    // example); none: an installation that needs rights fails.
    std::optional<std::string> elevate_tool;
    std::string search_path{kSystemSearchPath};  // where the elevation tool is found
    // Tests only: the swap's fault seam (SwapRequest::fault) when the player
    // may write the installed bundle.
    std::function<Result<void>(std::string_view step)> swap_fault;
};

// The settings of this process: /proc/self/exe, TMPDIR or /tmp, the
// configured public key and TARNWICK_ELEVATE_TOOL.
InstallSettings install_settings(std::string bundle_identifier);

// Installs the image at `installer_path` and answers the executable to
// restart from: the installed bundle's Contents/MacOS/<CFBundleExecutable>.
// Every failure is the command's Chinese text.
Result<std::filesystem::path> install_update(const std::string& installer_path,
                                             const InstallSettings& settings);

// Receives the new executable after a successful installation; the program's
// hook restarts from it and never returns.
using RestartHook = std::function<void(const std::filesystem::path& executable)>;

// install_update, then the restart hook.
Result<void> install_and_restart(const std::string& installer_path, const InstallSettings& settings,
                                 const RestartHook& restart);

}  // namespace tarnwick::updater
