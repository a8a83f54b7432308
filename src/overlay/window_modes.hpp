// The two modes of window "main". Dashboard: an ordinary window the player
// works in. Overlay: a utility window that floats over the game and never
// takes the focus from it (the battle HUD, the deck-selection HUD and the
// collapsed gem). "main" is in overlay mode exactly while the panel registry
// holds a record for it.
//
// On X11 the mode is the window's type and focus hints: a type hint acts only
// when the window is mapped, so every conversion unmaps the window first.
// Both modes keep the floating settings: above other windows, on every
// workspace, off the taskbar, undecorated (the window is RGBA from its start).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/shell.hpp"

namespace tarnwick::overlay {

// What the conversion changed, to undo it: the window's type before.
struct PanelRecord {
    std::string label;
    shell::WindowType former_type = shell::WindowType::Normal;
};

// The panel plug-in's registry, kept by the shell as managed state.
struct PanelRegistry {
    std::mutex mutex;
    std::map<std::string, PanelRecord> panels;
};

// True while the registry holds a record for the window.
bool in_overlay_mode(const shell::WindowHandle& window);

// Main thread only: puts the window into overlay mode, or only re-applies the
// floating settings and brings it to the front (without focus) when it is
// already there.
void configure_overlay_panel(const shell::WindowHandle& window);
// Main thread only: puts the window back into dashboard mode; then (in either
// mode) shows, deiconifies and focuses it.
void restore_dashboard(const shell::WindowHandle& window);
void apply_floating_window_style(const shell::WindowHandle& window);

// From any thread: post the conversion to the main thread and return.
void post_configure_overlay(const shell::WindowHandle& window);
void post_restore_dashboard(const shell::WindowHandle& window);
// Posts a step that, on the main thread, re-applies the mode "main" is in.
void reapply_window_mode(const shell::AppHandle& app);

inline constexpr auto kStartupCheckDelay = std::chrono::milliseconds(1500);
// The one-shot start-up check: after the delay, unless the battle overlay is
// on, a "main" that is still hidden gets its mode re-applied (and so shown).
void startup_window_check(const shell::AppHandle& app, std::chrono::milliseconds delay = kStartupCheckDelay);

}  // namespace tarnwick::overlay
