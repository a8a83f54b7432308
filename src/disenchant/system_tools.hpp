// The two ways the disenchant assistant and the refund locator reach the
// desktop: putting a card name or search word on the clipboard, and bringing
// the game's window to the front. Both run synchronously on the caller's
// thread and never on the main thread's behalf: the clipboard work itself is
// posted to the main thread by the shell.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick::disenchant {

// Settings that replace the desktop's own mechanisms (tests, or desktops
// where they fail): a program that receives the text on its standard input,
// and a program whose exit status 0 means the game came to the front.
inline constexpr const char* kClipboardToolEnv = "TARNWICK_CLIPBOARD_TOOL";
inline constexpr const char* kActivateToolEnv = "TARNWICK_ACTIVATE_TOOL";

inline constexpr std::string_view kClipboardCopyFailed = "Clipboard copy failed";
inline constexpr std::string_view kClipboardInputUnavailable = "Clipboard input unavailable";
inline constexpr std::string_view kActivateFailed = "Failed to activate Hearthstone window";

// With TARNWICK_CLIPBOARD_TOOL set: starts that program (found through PATH
// when it holds no slash) with the text piped to its standard input and its
// other streams inherited, waits for it, and fails with "Clipboard copy
// failed" when it exits with a status other than 0 (or the system's text when
// it cannot be started, written to or waited for). Otherwise the GTK
// clipboard through the shell.
Result<void> copy_to_clipboard(const shell::AppHandle& app, std::string_view text);

// With TARNWICK_ACTIVATE_TOOL set: runs that program without arguments and
// waits; otherwise asks the window manager to activate the game's window.
// Fails with "Failed to activate Hearthstone window" when that did not
// happen (the system's text when the tool cannot be started).
Result<void> activate_game_window();

}  // namespace tarnwick::disenchant
