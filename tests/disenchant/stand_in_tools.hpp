// Stand-ins for the clipboard and window-activation programs: small shell
// scripts that record what they got (each copied text on a line of its own,
// one line per activation) and exit with the status the test chose. The
// settings point at them while the object lives.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "disenchant/system_tools.hpp"
#include "support/test_support.hpp"

namespace tarnwick::testing {

class StandInTools {
public:
    explicit StandInTools(int clipboard_status = 0, int activate_status = 0) {
        write_script(clipboard_tool(), "cat >> '" + clipboard_log().string() + "'\necho >> '" +
                                           clipboard_log().string() + "'\nexit " +
                                           std::to_string(clipboard_status));
        write_script(activate_tool(), "echo activated >> '" + activations_log().string() + "'\nexit " +
                                          std::to_string(activate_status));
        clipboard_env_ =
            std::make_unique<ScopedEnv>(disenchant::kClipboardToolEnv, clipboard_tool().string());
        activate_env_ = std::make_unique<ScopedEnv>(disenchant::kActivateToolEnv, activate_tool().string());
    }

    // What the clipboard received, each copy followed by a newline.
    std::string copied() const { return read_or_empty(clipboard_log()); }
    std::string activations() const { return read_or_empty(activations_log()); }

private:
    std::filesystem::path clipboard_tool() const { return dir_.path() / "clipboard-tool"; }
    std::filesystem::path activate_tool() const { return dir_.path() / "activate-tool"; }
    std::filesystem::path clipboard_log() const { return dir_.path() / "clipboard.log"; }
    std::filesystem::path activations_log() const { return dir_.path() / "activations.log"; }

    static void write_script(const std::filesystem::path& path, const std::string& body) {
        write_text(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    static std::string read_or_empty(const std::filesystem::path& path) {
        return std::filesystem::exists(path) ? read_text(path) : std::string();
    }

    TempDir dir_;
    std::unique_ptr<ScopedEnv> clipboard_env_;
    std::unique_ptr<ScopedEnv> activate_env_;
};

}  // namespace tarnwick::testing
