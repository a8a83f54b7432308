// The battle HUD's process-wide state: whether the HUD is up, whether one of
// its panels is being dragged, the click-through value last sent to window
// "main", the page's scale, the interactive rectangles the page reports, and
// the latest card the game shows enlarged (written by the hand-hover
// observer, read by the cursor loop). The commands that set it live here too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick::overlay {

using Json = nlohmann::ordered_json;
using MonotonicTime = std::chrono::steady_clock::time_point;

// One interactive rectangle of the page in window "main", in CSS pixels from
// the window's top-left corner.
struct HudPanelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
// Reads {"x","y","width","height"} (each a number) or a four-number array.
Result<HudPanelRect> decode_arg(const Json& value, std::type_identity<HudPanelRect>);

// The card the game shows enlarged.
struct NativeHandHover {
    std::string card_id;
    int32_t zone_position = 0;
    int32_t zone_size = 0;
    bool is_hand = false;

    bool operator==(const NativeHandHover&) const = default;
};
Json native_hand_hover_json(const NativeHandHover& hover);

// Values of LAST_IGNORE_CURSOR.
inline constexpr uint8_t kTakesCursor = 0;
inline constexpr uint8_t kIgnoresCursor = 1;
inline constexpr uint8_t kIgnoreUnknown = 255;

// The widening of every HUD rectangle in the hit test, page pixels.
inline constexpr double kHitMargin = 2.0;
// A hover older than this is stale.
inline constexpr auto kHoverFreshness = std::chrono::milliseconds(350);

extern std::atomic<bool> BATTLE_OVERLAY_ACTIVE;
extern std::atomic<bool> OVERLAY_DRAG_ACTIVE;
extern std::atomic<uint8_t> LAST_IGNORE_CURSOR;

// HUD_SCALE: the page's device pixel ratio as reported, 0 until it is.
double hud_scale();
void store_hud_scale(double scale);

// HUD_RECTS.
void replace_hud_rects(std::vector<HudPanelRect> rects);
std::vector<HudPanelRect> hud_rects();
// True when (x, y) lies in some rectangle widened by kHitMargin on every side
// (bounds inclusive); false for an empty list.
bool hit_test_hud_rects(double x, double y);

// LATEST_HAND_HOVER.
void store_hand_hover(MonotonicTime seen, std::optional<NativeHandHover> hover);
// The stored hover when it was seen at most 350 ms before `now` (a time after
// `now` counts as fresh); none when it is stale, empty or never written.
std::optional<NativeHandHover> fresh_hand_hover(MonotonicTime now);

// Drag off, click-through unknown, no rectangles; the scale stays.
void reset_hud_state();

// Swaps LAST_IGNORE_CURSOR to `ignore` and, when that changes it, tells
// "main" to ignore (or take) cursor events. The swap decides, so the cursor
// loop and a command never both send, nor both skip, the same change.
void send_ignore_cursor(const shell::WindowHandle& main, bool ignore);

// The commands, as the front end calls them.
void set_overlay_click_through(const shell::AppHandle& app, bool click_through);
void set_battle_overlay_active(const shell::AppHandle& app, bool active);
void set_overlay_drag_active(const shell::AppHandle& app, bool active);
void update_hud_interactive_rects(std::vector<HudPanelRect> rects, std::optional<double> scale);
// "pointer" shows the pointing hand over window "main", anything else the
// arrow. The change is posted to the main thread.
void set_native_cursor(const shell::AppHandle& app, const std::string& cursor_type);

}  // namespace tarnwick::overlay
