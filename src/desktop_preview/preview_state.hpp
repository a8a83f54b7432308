// The desktop card preview: a large card image, and beside it the card's
// pool, in a borderless window of its own ("desktop-card-preview") next to
// the pointer, on whatever display the pointer is on. This file holds the
// preview's shared state, the rule that sizes and places the window, the
// commands the pages call, the hide with its token rule, and the steps that
// move, fill, show and hide the window on the main thread.
//
// Every request carries a token that the main window's page raises for every
// new hover and every hide, so late requests lose: a show that arrives after
// a newer hide is ignored, and a region report or a main-thread step of an
// older preview does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "card_pool/pool_response.hpp"
#include "disenchant/plan.hpp"
#include "shell/shell.hpp"

namespace tarnwick::desktop_preview {

using Json = nlohmann::ordered_json;

inline constexpr const char* kPreviewWindow = "desktop-card-preview";

// A rectangle in points (or in page coordinates for regions).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};
// {"x","y","width","height"} (each a number) or a four-number array.
Result<Rect> decode_arg(const Json& value, std::type_identity<Rect>);

// What the preview shows: the `content` argument of the show command.
struct Content {
    disenchant::DisenchantTarget target;
    std::optional<uint32_t> cost;
    std::string locale;
    std::optional<card_pool::CardPoolResponse> pool;
    std::string format;
};
Result<Content> decode_arg(const Json& value, std::type_identity<Content>);

struct PreviewPayload {
    uint64_t token = 0;
    Content content;
    double card_width = 0;
    double card_height = 0;
    double pool_width = 0;
    double max_height = 0;
};
// {"token", "content": {target, cost (left out when none), locale, pool,
// format}, "layout": {width, height, poolWidth, maxHeight}}.
Json preview_payload_json(const PreviewPayload& payload);

struct ShownPreview {
    PreviewPayload payload;
    std::vector<Rect> regions;  // the preview page's interactive parts, page coordinates
    Rect source;                // the hovered card row, screen points
    Rect frame;                 // the preview window, screen points
    double region_scale = 1.0;  // screen points to page coordinates
};

// The preview's placement: the window's frame, then the card's size, the
// pool's width and the tallest the window may grow.
struct PreviewLayout {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double card_width = 0;
    double card_height = 0;
    double pool_width = 0;
    double max_height = 0;
};

// Beside the pointer (px, py) on the display rectangle (points), with room
// for a pool of `pool_cards` cards when the display allows.
PreviewLayout layout_preview(double px, double py, const Rect& display, size_t pool_cards);

}  // namespace tarnwick::desktop_preview

namespace tarnwick {

// One for the process, managed by the shell from start-up on.
struct DesktopPreviewState {
    std::optional<desktop_preview::ShownPreview> shown;
    uint64_t token = 0;  // the highest token a show or a hide accepted
};

struct DesktopPreviewStateLock {
    std::mutex mutex;
    DesktopPreviewState state;
    // Serialises the creation of the preview window, so that two prepares
    // never both create it, and says whether "main"'s events hide it.
    std::mutex prepare_mutex;
    std::atomic<bool> main_events_hide_preview{false};
};

}  // namespace tarnwick

namespace tarnwick::desktop_preview {

// The token rule. A show with T is accepted when T is above the state's
// token, or equal to it while a preview is shown.
bool show_accepted(const DesktopPreviewState& state, uint64_t token);
// A hide with T is ignored when T is below the state's token; otherwise the
// token becomes T. A hide without a token leaves the token. Answers the
// preview taken out, if any.
std::optional<ShownPreview> take_for_hide(DesktopPreviewState& state, std::optional<uint64_t> token);

// The show command's inputs from the calling page, in its CSS pixels.
struct ShowRequest {
    uint64_t token = 0;
    Content content;
    Rect source;
    double cursor_x = 0;
    double cursor_y = 0;
    double viewport_width = 0;
};

// The commands.
Result<void> show_desktop_card_preview(const shell::AppHandle& app, const std::string& caller,
                                       ShowRequest request);
void hide_desktop_card_preview(const shell::AppHandle& app, uint64_t token);
Json get_desktop_card_preview(DesktopPreviewStateLock& preview);
void update_desktop_preview_regions(const shell::AppHandle& app, DesktopPreviewStateLock& preview,
                                    uint64_t token, std::vector<Rect> regions);

// Hides the preview (per the token rule when a token is given) and posts the
// window's hiding and the closing events to the main thread.
void hide_desktop_preview(const shell::AppHandle& app, std::optional<uint64_t> token);

}  // namespace tarnwick::desktop_preview
