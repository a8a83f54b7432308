// Starting the game through its desktop launcher and waiting for its window.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/result.hpp"

namespace tarnwick::game {

// Environment variable naming the launcher executable; without it the
// launcher is looked for in the game's usual macOS places.
inline constexpr const char* kLauncherEnv = "TARNWICK_LAUNCHER";
inline constexpr const char* kLaunchArgument = "--exec=launch WTCG";

inline constexpr const char* kLauncherMissing = "未找到战网客户端，请先安装战网。";
inline constexpr const char* kLauncherStartFailed = "无法启动战网：";
inline constexpr const char* kGameDidNotStart =
    "未检测到炉石启动。请确认战网已打开，并完成登录、安装或更新后重试。";
inline constexpr const char* kLaunchTaskFailed = "启动游戏失败：";

// How long to watch for the game window after the launcher started.
struct LaunchWait {
    int checks = 60;
    std::chrono::milliseconds pause{1000};
};

// The launcher executable: TARNWICK_LAUNCHER, else the first of
// /Applications/Battle.net.app, ~/Applications/Battle.net.app and the bundle
// that osascript names for "net.battle.app" (each with
// Contents/MacOS/Battle.net). Only an absolute path to a regular executable
// file counts; otherwise the "not found" error.
Result<std::filesystem::path> find_launcher();

// True at once when the game window is there; otherwise starts the launcher
// with "--exec=launch WTCG" (output to /dev/null, reaped by a detached
// thread whenever it ends) and answers true as soon as a check finds the
// game window, or the "did not start" error after the last check. Blocks for
// up to checks x pause.
Result<bool> run_game_launcher(const LaunchWait& wait = {});

}  // namespace tarnwick::game
