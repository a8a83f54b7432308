/*
 * Owns every change to the single shared preview state. A show decodes its JSON arguments, turns
 * the page's pointer into screen points, picks the display and lays out the card and pool. It then
 * records the preview under the state's mutex and posts a main-thread step that moves, sizes and
 * fills the window. The page's later report of its interactive regions posts the step that shows
 * the window. A hide takes the preview out under the same mutex and posts the window's hiding and
 * the closing events, and each main-thread step first rechecks the token so that a replaced
 * preview's step does nothing.
 */
#include "desktop_preview/preview_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/messages.hpp"

namespace tarnwick::desktop_preview {
namespace {

// Field names in the array form's order, so that both forms of a Rect fill the same slots.
constexpr const char* kRectFields[] = {"x", "y", "width", "height"};
constexpr size_t kRectFieldCount = 4;

// The pool list sits this far right of the card.
constexpr double kPoolGap = 12;
// The window starts one point right of the pointer; the card is kept clear
// of the display's right edge by this much more.
constexpr double kRightOfPointer = 1;
// For example, a display ending at x=1920 with the pointer at x=1400 leaves 1920-1400-13 = 507
// points for the card, the gap and the pool.
constexpr double kRightMargin = 13;
// The window's top sits this far above the pointer.
constexpr double kAbovePointer = 8;
// Caps the window's height, and through kCardAspect also the card's base width: 520/1.4 floors to
// 371, which kWidestCard then caps at 240.
constexpr double kTallestPreview = 520;
constexpr double kCardAspect = 1.4;
constexpr double kWidestCard = 240;
// A card narrower than this is not shown at all.
constexpr double kNarrowestCard = 1;

// Pool list widths, widest first, with the room each needs beside the card.
struct PoolWidth {
    double width;
    double needs;
};
// Each needs value is the width plus kPoolGap (650+12 = 662), so a choice fits when the base card
// width plus needs stays within the space right of the pointer.
constexpr PoolWidth kPoolThreeColumns{650, 662};
constexpr PoolWidth kPoolTwoColumns{440, 452};
constexpr PoolWidth kPoolOneColumn{230, 242};

Result<double> read_number(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// Accepts signed or unsigned JSON integers, rejects negatives and values above the u32 maximum
// with an error that shows the number, and treats floats and other types as the wrong type.
Result<uint32_t> read_u32(const Json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        // A signed value is tested as int64_t so that a negative is caught before any read as
        // uint64_t, which the short-circuit then skips.
        bool negative = !value.is_number_unsigned() && value.get<int64_t>() < 0;
        if (negative || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
            std::string shown =
                negative ? std::to_string(value.get<int64_t>()) : std::to_string(value.get<uint64_t>());
            return make_error("invalid value: integer `" + shown + "`, expected u32");
        }
        return static_cast<uint32_t>(value.get<uint64_t>());
    }
    return invalid_type(value, "u32");
}

// The post fails only when the loop is gone; the callers that may drop it do.
Result<void> post(const shell::AppHandle& app, std::function<void()> step) {
    return shell::post_to_main(app, std::move(step));
}

// Answers null when the shell manages no such state, so every caller checks for that before
// locking.
std::shared_ptr<DesktopPreviewStateLock> preview_of(const shell::AppHandle& app) {
    return shell::state<DesktopPreviewStateLock>(app);
}

// The shown preview when its payload carries this token.
std::optional<ShownPreview> shown_with(const shell::AppHandle& app, uint64_t token) {
    auto preview = preview_of(app);
    if (!preview) return std::nullopt;
    std::lock_guard lock(preview->mutex);
    if (!preview->state.shown || preview->state.shown->payload.token != token) return std::nullopt;
    // Returns a copy, so the main-thread step uses it without holding the lock.
    return preview->state.shown;
}

// Main-thread step: move and size the window, then hand the page its preview.
void emit_preview_changed(const shell::AppHandle& app, uint64_t token) {
    // The state may have moved on since this step was posted; a newer token or a hide makes the
    // lookup fail, and the step ends.
    auto shown = shown_with(app, token);
    if (!shown) return;
    // Sizes are rounded up so the window is never smaller than the fractional layout; failures of
    // these shell calls are ignored.
    if (auto window = shell::get_window(app, kPreviewWindow)) {
        (void)shell::set_position(*window, {shown->frame.x, shown->frame.y});
        (void)shell::set_size(*window, {std::ceil(shown->frame.width), std::ceil(shown->frame.height)});
    }
    (void)shell::emit(app, "desktop-preview-changed", preview_payload_json(shown->payload));
}

// Main-thread step: the page has said where its parts are; show the window.
void show_preview_window(const shell::AppHandle& app, uint64_t token) {
    if (!shown_with(app, token)) return;
    if (auto window = shell::get_window(app, kPreviewWindow)) (void)shell::show(*window);
}

void emit_preview_closed(const shell::AppHandle& app, const char* label, uint64_t token) {
    (void)shell::emit_to(app, label, "desktop-preview-closed", Json(token));
}

// Main-thread step after a hide: the window goes unless a newer preview
// took it over meanwhile; both pages hear which preview closed.
void finish_preview_hide(const shell::AppHandle& app, uint64_t token) {
    // Starts true so that the window is hidden even when no state is managed.
    bool nothing_shown = true;
    if (auto preview = preview_of(app)) {
        std::lock_guard lock(preview->mutex);
        nothing_shown = !preview->state.shown.has_value();
    }
    // A show accepted after this hide was posted sets shown again, and the window then stays for
    // that show.
    if (nothing_shown) {
        if (auto window = shell::get_window(app, kPreviewWindow)) (void)shell::hide(*window);
    }
    // Both windows get the closed preview's token, which can be lower than the token the hide
    // carried.
    emit_preview_closed(app, "main", token);
    emit_preview_closed(app, kPreviewWindow, token);
}

bool contains(const shell::Monitor& monitor, double x, double y) {
    // Monitor bounds are divided by the monitor's scale to get points, the pointer's units. Edges
    // count as inside, so a point on a shared border matches the first monitor listed.
    double left = monitor.x / monitor.scale, top = monitor.y / monitor.scale;
    double right = left + monitor.width / monitor.scale, bottom = top + monitor.height / monitor.scale;
    return left <= x && x <= right && top <= y && y <= bottom;
}

}  // namespace

Result<Rect> decode_arg(const Json& value, std::type_identity<Rect>) {
    double fields[kRectFieldCount] = {};
    // The array form needs exactly four numbers in x, y, width, height order. The object form
    // needs all four keys and ignores any others.
    if (value.is_array()) {
        if (value.size() != kRectFieldCount)
            return invalid_length(value.size(), "struct Rect with 4 elements");
        for (size_t i = 0; i < kRectFieldCount; ++i) fields[i] = TRY(read_number(value[i]));
    } else if (value.is_object()) {
        for (size_t i = 0; i < kRectFieldCount; ++i) {
            auto it = value.find(kRectFields[i]);
            if (it == value.end()) return missing_field(kRectFields[i]);
            fields[i] = TRY(read_number(*it));
        }
    } else {
        return invalid_type(value, "struct Rect");
    }
    return Rect{fields[0], fields[1], fields[2], fields[3]};
}

// The array form needs five entries in target, cost, locale, pool, format order. In the object
// form cost and pool may be absent, while target, locale and format must be present.
Result<Content> decode_arg(const Json& value, std::type_identity<Content>) {
    constexpr size_t kFieldCount = 5;
    const Json* target = nullptr;
    const Json* cost = nullptr;
    const Json* locale = nullptr;
    const Json* pool = nullptr;
    const Json* format = nullptr;
    if (value.is_array()) {
        if (value.size() != kFieldCount)
            return invalid_length(value.size(), "struct Content with 5 elements");
        target = &value[0];
        cost = &value[1];
        locale = &value[2];
        pool = &value[3];
        format = &value[4];
    } else if (value.is_object()) {
        auto find = [&](const char* key) -> const Json* {
            auto it = value.find(key);
            return it == value.end() ? nullptr : &*it;
        };
        target = find("target");
        cost = find("cost");
        locale = find("locale");
        pool = find("pool");
        format = find("format");
    } else {
        return invalid_type(value, "struct Content");
    }
    if (target == nullptr) return missing_field("target");
    if (locale == nullptr) return missing_field("locale");
    if (format == nullptr) return missing_field("format");
    Content content;
    content.target = TRY(disenchant::deserialize_disenchant_target(*target));
    // A null cost is treated the same as no cost; only a present, non-null cost must fit in a u32.
    if (cost != nullptr && !cost->is_null()) content.cost = TRY(read_u32(*cost));
    content.locale = TRY(read_text(*locale));
    if (pool != nullptr) content.pool = TRY(card_pool::read_card_pool_response(*pool));
    content.format = TRY(read_text(*format));
    return content;
}

// Cost is written only when set; every other content field and all four layout values are always
// written.
Json preview_payload_json(const PreviewPayload& payload) {
    Json content;
    content["target"] = disenchant::serialize_disenchant_target(payload.content.target);
    if (payload.content.cost) content["cost"] = *payload.content.cost;
    content["locale"] = payload.content.locale;
    content["pool"] = card_pool::card_pool_response_json(payload.content.pool);
    content["format"] = payload.content.format;
    Json layout;
    layout["width"] = payload.card_width;
    layout["height"] = payload.card_height;
    layout["poolWidth"] = payload.pool_width;
    layout["maxHeight"] = payload.max_height;
    Json out;
    out["token"] = payload.token;
    out["content"] = std::move(content);
    out["layout"] = std::move(layout);
    return out;
}

// Example: a display at (0,0) of 1920x1080, the pointer at (1400,300) and 5 pool cards give space
// 507 and base card 240. Three columns (240+662) and two columns (240+452) do not fit, but one
// column (240+242=482) does, so pool=230. The card is min(240, 507-242) = 240 wide and 336 tall,
// top_offset is 292, and the window is 482x520 at x=1401.
PreviewLayout layout_preview(double px, double py, const Rect& display, size_t pool_cards) {
    // Space right of the pointer, less the margin. It is zero when the pointer is already within
    // the margin of the right edge, and that yields a zero-width card.
    const double space = std::max(0.0, display.x + display.width - px - kRightMargin);
    const double tallest = std::min(display.height, kTallestPreview);
    const double base_card = std::min(std::floor(tallest / kCardAspect), kWidestCard);

    std::vector<PoolWidth> choices;
    // With zero pool cards no choice is tried, so pool stays 0.
    if (pool_cards == 1) choices = {kPoolOneColumn};
    if (pool_cards == 2) choices = {kPoolTwoColumns, kPoolOneColumn};
    if (pool_cards >= 3) choices = {kPoolThreeColumns, kPoolTwoColumns, kPoolOneColumn};
    double pool = 0;
    for (const PoolWidth& choice : choices) {
        // Choices are tried widest first, and the first that fits beside the full base card wins;
        // the card is never shrunk to make room for a wider pool.
        if (base_card + choice.needs <= space) {
            pool = choice.width;
            break;
        }
    }
    const double gap = pool > 0 ? kPoolGap : 0;
    // The card shrinks only when even the base card does not fit the space left; a width below
    // kNarrowestCard makes the show hide instead.
    const double card_width = std::max(0.0, std::min(base_card, space - pool - gap));
    const double card_height = card_width * kCardAspect;
    // Places the window's top 8 points above the pointer, kept at or below the display's top and
    // high enough that the whole card fits above the display's bottom.
    const double top_offset =
        std::clamp(py - display.y - kAbovePointer, 0.0, std::max(0.0, display.height - card_height));
    // With a pool, the window is as tall as the display allows up to the cap, to hold the pool's
    // list; without one, it is just the card.
    const double height = pool > 0 ? std::min(tallest, display.height - top_offset) : card_height;

    PreviewLayout layout;
    layout.x = px + kRightOfPointer;
    layout.y = display.y + top_offset;
    layout.width = pool + gap + card_width;
    layout.height = height;
    layout.card_width = card_width;
    layout.card_height = card_height;
    layout.pool_width = pool;
    layout.max_height = height;
    return layout;
}

bool show_accepted(const DesktopPreviewState& state, uint64_t token) {
    // An equal token with a preview shown lets the same hover update it. An equal token with
    // nothing shown means a hide with that token already arrived, so the show loses.
    return token > state.token || (token == state.token && state.shown.has_value());
}

std::optional<ShownPreview> take_for_hide(DesktopPreviewState& state, std::optional<uint64_t> token) {
    if (token) {
        // A hide older than the last accepted show or hide changes nothing.
        if (*token < state.token) return std::nullopt;
        state.token = *token;
    }
    // Takes the shown preview whatever its own token, even when that token is lower than the
    // hide's.
    return std::exchange(state.shown, std::nullopt);
}

void hide_desktop_preview(const shell::AppHandle& app, std::optional<uint64_t> token) {
    auto preview = preview_of(app);
    if (!preview) return;
    std::optional<ShownPreview> taken;
    {
        std::lock_guard lock(preview->mutex);
        taken = take_for_hide(preview->state, token);
    }
    // When nothing was shown or the hide was stale, there is no main-thread step and there are no
    // closing events.
    if (!taken) return;
    uint64_t closed = taken->payload.token;
    (void)post(app, [app, closed] { finish_preview_hide(app, closed); });
}

// Returns success without showing when the card would be too narrow (after hiding) and when the
// token rule rejects the request. It fails only on a missing caller window, shell errors, no
// display under the pointer, or an unprepared preview.
Result<void> show_desktop_card_preview(const shell::AppHandle& app, const std::string& caller,
                                       ShowRequest request) {
    auto window = shell::get_window(app, caller);
    if (!window) return make_error("window not found: " + caller);
    auto position = TRY(shell::outer_position(*window));
    auto size = TRY(shell::inner_size(*window));
    auto monitors = TRY(shell::monitors(app));
    // A page that reports no width gives no scale from its pixels to points,
    // so no point on any display.
    if (!std::isfinite(request.viewport_width) || request.viewport_width <= 0)
        return make_error("No display under pointer");

    // The shell answers the window's frame in points already.
    const double k = size.width / request.viewport_width;
    // k scales CSS pixels to points. For example, an inner width of 800 points and a viewport of
    // 1600 pixels give k=0.5, so a cursor at (200,100) lands 100 and 50 points from the window's
    // outer origin.
    const double px = position.x + request.cursor_x * k;
    const double py = position.y + request.cursor_y * k;
    auto monitor = std::find_if(monitors.begin(), monitors.end(),
                                [&](const shell::Monitor& m) { return contains(m, px, py); });
    if (monitor == monitors.end()) return make_error("No display under pointer");
    // Layout uses the monitor's work area in points, not its full bounds.
    const double m = monitor->scale;
    const Rect display{monitor->work_x / m, monitor->work_y / m, monitor->work_width / m,
                       monitor->work_height / m};
    // No pool means zero pool cards, so the layout has no pool column.
    const size_t pool_cards = request.content.pool ? request.content.pool->cards.size() : 0;
    const PreviewLayout layout = layout_preview(px, py, display, pool_cards);
    if (layout.card_width < kNarrowestCard) {
        // The hide also raises the state's token to this one, so an older show can no longer bring
        // a preview back.
        hide_desktop_preview(app, request.token);
        return success();
    }

    auto preview = preview_of(app);
    if (!preview) return make_error("Preview not prepared");
    {
        std::lock_guard lock(preview->mutex);
        // A rejected show ends quietly, so a late request is not reported as a failure.
        if (!show_accepted(preview->state, request.token)) return success();
        // Looked up by label under the lock: the shell's registry of windows
        // answers without the main thread.
        if (!shell::get_window(app, kPreviewWindow)) return make_error("Preview not prepared");
        ShownPreview shown;
        shown.payload = PreviewPayload{request.token,      std::move(request.content), layout.card_width,
                                       layout.card_height, layout.pool_width,          layout.max_height};
        // Default regions, the card at the page's origin and the pool column to its right, stand
        // until the page reports its own.
        shown.regions = {Rect{0, 0, layout.card_width, layout.card_height},
                         Rect{layout.card_width + kPoolGap, 0, layout.pool_width, layout.max_height}};
        // The hovered row, converted to screen points with the same k, is what the follow thread
        // uses to decide whether to keep the preview open.
        shown.source = Rect{position.x + request.source.x * k, position.y + request.source.y * k,
                            request.source.width * k, request.source.height * k};
        shown.frame = Rect{layout.x, layout.y, layout.width, layout.height};
        // Raising the token here makes every older show or hide lose from now on.
        preview->state.token = request.token;
        preview->state.shown = std::move(shown);
    }
    uint64_t token = request.token;
    // Once the state has changed, a failed post is the only error this command can still return.
    return post(app, [app, token] { emit_preview_changed(app, token); });
}

void hide_desktop_card_preview(const shell::AppHandle& app, uint64_t token) {
    hide_desktop_preview(app, token);
}

// Copies the payload under the lock and builds the JSON outside it; answers null when nothing is
// shown.
Json get_desktop_card_preview(DesktopPreviewStateLock& preview) {
    std::optional<PreviewPayload> payload;
    {
        std::lock_guard lock(preview.mutex);
        if (preview.state.shown) payload = preview.state.shown->payload;
    }
    return payload ? preview_payload_json(*payload) : Json(nullptr);
}

void update_desktop_preview_regions(const shell::AppHandle& app, DesktopPreviewStateLock& preview,
                                    uint64_t token, std::vector<Rect> regions) {
    {
        std::lock_guard lock(preview.mutex);
        // A report for a preview that was replaced or hidden is dropped.
        if (!preview.state.shown || preview.state.shown->payload.token != token) return;
        preview.state.shown->regions = std::move(regions);
    }
    // The window is shown only from this report, so a show alone leaves it hidden until the page
    // answers.
    if (shell::get_window(app, kPreviewWindow))
        (void)post(app, [app, token] { show_preview_window(app, token); });
}

}  // namespace tarnwick::desktop_preview
