// The update installer: take the image this run downloaded and verified,
// attach it, find the bundle with our identifier, replace the installed
// bundle with it through install.sh (with an elevation tool when the user may
// not write there), clean up and restart from the new executable.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/install_step.hpp"

namespace tarnwick::updater {

// The exit status by which install.sh says that it may not write the
// installed bundle or its folder.
inline constexpr int kNeedsElevationStatus = 77;

// install.sh: replaces the bundle $2 with a copy of $1 through a hidden
// staging folder beside it, and puts the old bundle back when any step fails.
extern const std::string_view kInstallScript;

struct InstallSettings {
    std::filesystem::path executable;  // the running program; empty when unknown
    std::string executable_error;      // why it is unknown
    std::string bundle_identifier;     // the bundle to install must carry this one
    std::filesystem::path temp_dir;    // the work folder is made inside it
    std::string public_key;            // base64 Ed25519 public key
    // A program that runs a command with administrator rights (pkexec, for
    // example); none: an installation that needs rights fails.
    std::optional<std::string> elevate_tool;
    std::string search_path{kSystemSearchPath};  // where the script's tools are found
};

// The settings of this process: /proc/self/exe, TMPDIR or /tmp, the
// configured public key and TARNWICK_ELEVATE_TOOL.
InstallSettings install_settings(std::string bundle_identifier);

// Installs the image at `installer_path` and answers the executable to
// restart from: the installed bundle's Contents/MacOS/<CFBundleExecutable>.
// Every failure is the command's Chinese text.
Result<std::filesystem::path> install_update(const std::string& installer_path, const InstallSettings& settings);

// Receives the new executable after a successful installation; the program's
// hook restarts from it and never returns.
using RestartHook = std::function<void(const std::filesystem::path& executable)>;

// install_update, then the restart hook.
Result<void> install_and_restart(const std::string& installer_path, const InstallSettings& settings,
                                 const RestartHook& restart);

}  // namespace tarnwick::updater
