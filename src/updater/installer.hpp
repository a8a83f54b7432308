// The update installer: take the image this run downloaded and verified,
// attach it, find and check the bundle with our identifier, replace the
// installed bundle with it through the swap (swap.hpp), run by the program
// itself when the player may write the bundle and its folder, otherwise by
// the program's install mode under an elevation tool, clean up and restart
// from the new executable.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/install_step.hpp"

namespace tarnwick::updater {

struct InstallSettings {
    std::filesystem::path executable;  // the running program; empty when unknown
    std::string executable_error;      // why it is unknown
    std::string bundle_identifier;     // the bundle to install must carry this one
    std::filesystem::path temp_dir;    // the work folder is made inside it
    std::string public_key;            // base64 Ed25519 public key
    // A program that runs a command with administrator rights (pkexec, for
    // example); none: an installation that needs rights fails.
    std::optional<std::string> elevate_tool;
    std::string search_path{kSystemSearchPath};  // where the elevation tool is found
    // The program whose install mode the elevation tool runs, as a sealed
    // copy: the running program itself.
    std::filesystem::path install_program{"/proc/self/exe"};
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
