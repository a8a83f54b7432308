// Whether the game is installed where expected and whether its log
// configuration lets the tracker read Power.log; the dashboard shows both.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::game {

struct EnvStatus {
    bool log_config_ready = false;
    std::string log_config_path;
    bool game_installed = false;
    std::optional<std::string> game_path;
};

// True when the text has a "[Power]" section and that section does not turn
// verbose logging off: with "Verbose=False" the game writes a Power.log
// without the entity details the tracker reads.
bool log_config_enables_power(std::string_view text);

// The status for the log configuration at `log_config` (none when its path
// cannot be had). Never fails: what cannot be read counts as not ready.
EnvStatus hearthstone_env_status(const std::optional<std::filesystem::path>& log_config);

// {"log_config_ready", "log_config_path", "game_installed", "game_path"}.
nlohmann::ordered_json env_status_json(const EnvStatus& status);

}  // namespace tarnwick::game
