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

// install.sh, run as the user: replaces the bundle $2 with a copy of $1
// through a hidden staging folder beside it, checks that the bundle in place
// is a real folder with the executable $3, and puts the old bundle back when
// any step fails.
extern const std::string_view kInstallScript;

// The same replacement run with administrator rights, which installs nothing
// that the user could have changed after it was checked: it copies the
// archive into a staging folder only the administrator may enter, checks the
// signature of that copy and unpacks and checks the bundle there, then hands
// the files to the owner of the installed bundle's folder.
extern const std::string_view kElevatedInstallScript;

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

// What the elevated step is given: the signed archive and what to check it
// with, the bundle the unprivileged step chose, and where it goes.
struct ElevatedInstall {
    std::filesystem::path archive;
    std::string signature;             // base64, as the manifest gave it
    std::string public_key;            // base64 of the 32-byte Ed25519 key
    std::filesystem::path new_bundle;  // in the work folder; only its name is passed
    std::string executable;            // its CFBundleExecutable
    std::filesystem::path target;      // the installed bundle
};

// The elevation tool's command line: /bin/sh running kElevatedInstallScript.
StepCommand elevated_install_command(const std::string& elevate_tool, const ElevatedInstall& install,
                                     const std::string& search_path);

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
