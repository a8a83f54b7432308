// The game writes Power.log, Decks.log and LoadingScreen.log only when its
// log.config asks for them. This makes sure the file holds those three
// sections, creating it when missing and appending what is absent, and
// leaves everything else in it as it was.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace tarnwick::tracker {

// Environment variable naming the log.config to use instead of the one under
// HOME; players running the game under Wine point it at the file inside the
// Wine prefix.
inline constexpr const char* kLogConfigEnv = "TARNWICK_HS_LOG_CONFIG";

// A log.config is a few hundred bytes of sections; a larger file is left
// alone as unreadable.
inline constexpr size_t kMaxLogConfigBytes = 1024 * 1024;

// $HOME/Library/Preferences/Blizzard/Hearthstone/log.config; none when HOME
// is unset or not valid UTF-8 (and TARNWICK_HS_LOG_CONFIG is not set).
std::optional<std::filesystem::path> log_config_path();

// True on success, or the error text. An existing file that is not UTF-8
// text is left untouched and its problem answered.
Result<bool> ensure_hearthstone_log_config();

}  // namespace tarnwick::tracker
