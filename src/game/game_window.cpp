/*
 * Picks the game's main window from a window listing and turns it into the status the page shows,
 * or into the native id to activate. A window qualifies only when its owner pid is one of the
 * given game pids, its owner name contains a game name, and its rounded size is at least 300 by
 * 200. Among those the highest score wins: the window's area plus fixed bonuses for being on
 * screen, for a game title or any other title, and for the normal layer. The probe functions list
 * the windows of the game's pids, and activation makes the same choice.
 */
#include "game/game_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/process.hpp"
#include "game/x11_windows.hpp"

namespace tarnwick::game {
namespace {

constexpr int32_t kMinimumWidth = 300;
constexpr int32_t kMinimumHeight = 200;
// Each bonus outweighs the one below it: an off-screen 1920x1080 window scores 2,073,600 plus at
// most 5,500,000 in other bonuses, which stays below any on-screen window's 10,000,000 bonus
// alone.
constexpr int64_t kOnScreenBonus = 10'000'000;
constexpr int64_t kGameTitleBonus = 5'000'000;
constexpr int64_t kOtherTitleBonus = 1'000'000;
constexpr int64_t kNormalLayerBonus = 500'000;
constexpr int32_t kNormalLayer = 0;

constexpr std::string_view kGameNames[] = {"Hearthstone", "炉石传说"};
constexpr const char* kUntitled = "Hearthstone";

bool owned_by_game(std::string_view owner_name) {
    return std::any_of(std::begin(kGameNames), std::end(kGameNames), [&](std::string_view name) {
        return owner_name.find(name) != std::string_view::npos;
    });
}

bool is_game_title(std::string_view title) {
    return std::any_of(std::begin(kGameNames), std::end(kGameNames),
                       [&](std::string_view name) { return title == name; });
}

int64_t score(const ListedWindow& window, int32_t width, int32_t height) {
    int64_t total = static_cast<int64_t>(width) * height;
    // An unknown on-screen state counts as on screen, and an unknown layer as the normal layer.
    if (window.on_screen.value_or(true)) total += kOnScreenBonus;
    if (is_game_title(window.title))
        total += kGameTitleBonus;
    else if (!window.title.empty())
        total += kOtherTitleBonus;
    if (window.layer.value_or(kNormalLayer) == kNormalLayer) total += kNormalLayerBonus;
    return total;
}

}  // namespace

nlohmann::ordered_json game_status_json(const GameWindowStatus& status) {
    nlohmann::ordered_json out;
    out["is_running"] = status.is_running;
    out["is_minimized"] = status.is_minimized;
    out["x"] = status.x;
    out["y"] = status.y;
    out["width"] = status.width;
    out["height"] = status.height;
    out["title"] = status.title;
    out["is_in_collection"] = status.is_in_collection;
    return out;
}

int32_t round_half_away(double value) {
    if (std::isnan(value)) return 0;
    // For example, 2.5 becomes 3 and -2.5 becomes -3.
    double rounded = std::round(value);  // halves away from zero
    // Out-of-range values, infinities included, clamp to the int32 limits; NaN was already mapped
    // to 0.
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

namespace {

// The best-scoring qualifying window; the first of equal scores wins.
const ListedWindow* best_game_window(std::span<const ListedWindow> windows, std::span<const uint32_t> pids) {
    const ListedWindow* best = nullptr;
    int64_t best_score = 0;
    for (const ListedWindow& window : windows) {
        // Missing or negative pids are skipped before the cast, so -1 cannot wrap around to
        // 4294967295 and match.
        if (!window.owner_pid || *window.owner_pid < 0) continue;
        if (std::find(pids.begin(), pids.end(), static_cast<uint32_t>(*window.owner_pid)) == pids.end())
            continue;
        if (!owned_by_game(window.owner_name)) continue;
        if (!window.bounds) continue;
        int32_t width = round_half_away(window.bounds->width);
        int32_t height = round_half_away(window.bounds->height);
        // The size is checked after rounding, so a width of 299.5 rounds to 300 and qualifies.
        if (height < kMinimumHeight || width < kMinimumWidth) continue;
        int64_t total = score(window, width, height);
        // A strict comparison keeps the earlier window on ties; the best null check means the
        // starting score of 0 never rejects the first window.
        if (best != nullptr && total <= best_score) continue;
        best_score = total;
        best = &window;
    }
    return best;
}

}  // namespace

std::optional<GameWindowStatus> pick_game_window(std::span<const ListedWindow> windows,
                                                 std::span<const uint32_t> pids) {
    const ListedWindow* window = best_game_window(windows, pids);
    if (window == nullptr) return std::nullopt;
    return GameWindowStatus{
        .is_running = true,
        .is_minimized = window->on_screen.has_value() && !*window->on_screen,
        .x = round_half_away(window->bounds->x),
        .y = round_half_away(window->bounds->y),
        .width = round_half_away(window->bounds->width),
        .height = round_half_away(window->bounds->height),
        .title = window->title.empty() ? std::string(kUntitled) : window->title,
        .is_in_collection = false,
    };
}

std::optional<uint32_t> pick_game_window_id(std::span<const ListedWindow> windows,
                                            std::span<const uint32_t> pids) {
    const ListedWindow* window = best_game_window(windows, pids);
    if (window == nullptr) return std::nullopt;
    return window->native_id;
}

std::optional<GameWindowStatus> find_game_window(std::span<const uint32_t> pids) {
    auto windows = list_windows_of(pids);
    // A listing failure is reported like "no window": nullopt.
    if (!windows) return std::nullopt;
    return pick_game_window(*windows, pids);
}

Result<std::optional<GameWindowStatus>> probe_game_window() {
    std::vector<uint32_t> pids = TRY(probe_game_pids());
    // No game process is a success with no window; only errors from the pid probe propagate.
    if (pids.empty()) return std::optional<GameWindowStatus>();
    return find_game_window(pids);
}

std::optional<GameWindowStatus> current_game_window() {
    auto found = probe_game_window();
    // Probe errors collapse into nullopt, so callers cannot tell them from "not running".
    return found.ok() ? std::move(found).value() : std::nullopt;
}

Result<void> activate_current_game_window() {
    std::vector<uint32_t> pids = find_game_pids();
    // Each step that fails gets its own error text, but the caller in the disenchant tools
    // replaces it with its own message.
    if (pids.empty()) return make_error("no game process");
    auto windows = list_windows_of(pids);
    if (!windows) return make_error("cannot open the display");
    auto window = pick_game_window_id(*windows, pids);
    if (!window) return make_error("no game window");
    return request_window_activation(*window);
}

}  // namespace tarnwick::game
