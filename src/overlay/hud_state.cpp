/*
 * Keeps the battle HUD's process-wide state and carries out the commands that change it. The scale
 * lives as the bit pattern of a double in a 64-bit atomic, while the rectangle list and the hover
 * slot each sit behind their own mutex and are read as copies. Every click-through change to
 * "main" goes through send_ignore_cursor, whose exchange on LAST_IGNORE_CURSOR decides whether the
 * window is told. Turning the HUD on or off resets drag, click-through and rectangles before the
 * new value is sent.
 */
#include "overlay/hud_state.hpp"

#include <bit>
#include <mutex>

#include "json/messages.hpp"

namespace tarnwick::overlay {
namespace {

// Accepted scale range: a reported scale of, say, 0 or 6 is dropped and the last stored one stays.
constexpr double kLowestScale = 0.5;
constexpr double kHighestScale = 5.0;
constexpr const char* kRectFields[] = {"x", "y", "width", "height"};
constexpr size_t kRectFieldCount = 4;

// Bit-cast so the double can be loaded and stored atomically without a lock; the bits of 0.0 mean
// no scale yet.
std::atomic<uint64_t> hud_scale_bits{std::bit_cast<uint64_t>(0.0)};

std::mutex& rects_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<HudPanelRect>& rects_list() {
    static std::vector<HudPanelRect> rects;
    return rects;
}

// `written` tells a slot never stored apart from one cleared with none, though both read as no
// hover.
struct HoverSlot {
    std::mutex mutex;
    bool written = false;
    MonotonicTime seen{};
    std::optional<NativeHandHover> hover;
};
HoverSlot& hover_slot() {
    static HoverSlot slot;
    return slot;
}

// Any JSON number is taken, integer or floating.
Result<double> read_number(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

}  // namespace

std::atomic<bool> BATTLE_OVERLAY_ACTIVE{false};
std::atomic<bool> OVERLAY_DRAG_ACTIVE{false};
std::atomic<uint8_t> LAST_IGNORE_CURSOR{kIgnoreUnknown};

Result<HudPanelRect> decode_arg(const Json& value, std::type_identity<HudPanelRect>) {
    // The array form is positional in x, y, width, height order, so [10, 20, 30, 40] gives x 10, y
    // 20, width 30, height 40; the object form looks up the four keys and skips any others.
    double fields[kRectFieldCount] = {};
    if (value.is_array()) {
        if (value.size() != kRectFieldCount)
            return invalid_length(value.size(), "struct HudPanelRect with 4 elements");
        for (size_t i = 0; i < kRectFieldCount; ++i) fields[i] = TRY(read_number(value[i]));
    } else if (value.is_object()) {
        for (size_t i = 0; i < kRectFieldCount; ++i) {
            auto it = value.find(kRectFields[i]);
            if (it == value.end()) return missing_field(kRectFields[i]);
            fields[i] = TRY(read_number(*it));
        }
    } else {
        return invalid_type(value, "struct HudPanelRect");
    }
    return HudPanelRect{fields[0], fields[1], fields[2], fields[3]};
}

Json native_hand_hover_json(const NativeHandHover& hover) {
    Json out;
    out["card_id"] = hover.card_id;
    out["zone_position"] = hover.zone_position;
    out["zone_size"] = hover.zone_size;
    out["is_hand"] = hover.is_hand;
    return out;
}

double hud_scale() { return std::bit_cast<double>(hud_scale_bits.load(std::memory_order_relaxed)); }

void store_hud_scale(double scale) {
    hud_scale_bits.store(std::bit_cast<uint64_t>(scale), std::memory_order_relaxed);
}

void replace_hud_rects(std::vector<HudPanelRect> rects) {
    std::lock_guard lock(rects_mutex());
    rects_list() = std::move(rects);
}

std::vector<HudPanelRect> hud_rects() {
    std::lock_guard lock(rects_mutex());
    // Returns a copy, so the caller uses it without holding the lock.
    return rects_list();
}

bool hit_test_hud_rects(double x, double y) {
    std::lock_guard lock(rects_mutex());
    for (const HudPanelRect& r : rects_list()) {
        // With the 2-pixel margin, a rectangle at (100, 50) of size 20 by 10 catches x from 98 to
        // 122 and y from 48 to 62.
        if (r.x - kHitMargin <= x && x <= r.x + r.width + kHitMargin && r.y - kHitMargin <= y &&
            y <= r.y + r.height + kHitMargin)
            return true;
    }
    return false;
}

void store_hand_hover(MonotonicTime seen, std::optional<NativeHandHover> hover) {
    HoverSlot& slot = hover_slot();
    std::lock_guard lock(slot.mutex);
    slot.written = true;
    slot.seen = seen;
    slot.hover = std::move(hover);
}

std::optional<NativeHandHover> fresh_hand_hover(MonotonicTime now) {
    HoverSlot& slot = hover_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.written || !slot.hover) return std::nullopt;
    // Seen at t: now = t + 350 ms is still fresh, t + 351 ms is stale.
    if (slot.seen <= now && now - slot.seen > kHoverFreshness) return std::nullopt;
    return slot.hover;
}

void reset_hud_state() {
    OVERLAY_DRAG_ACTIVE.store(false);
    LAST_IGNORE_CURSOR.store(kIgnoreUnknown);
    replace_hud_rects({});
}

void send_ignore_cursor(const shell::WindowHandle& main, bool ignore) {
    uint8_t value = ignore ? kIgnoresCursor : kTakesCursor;
    // kIgnoreUnknown equals neither value, so the first send after a reset always reaches the
    // window.
    if (LAST_IGNORE_CURSOR.exchange(value) != value) (void)shell::set_ignore_cursor_events(main, ignore);
}

void set_overlay_click_through(const shell::AppHandle& app, bool click_through) {
    if (auto main = shell::get_window(app, "main")) send_ignore_cursor(*main, click_through);
}

void set_battle_overlay_active(const shell::AppHandle& app, bool active) {
    // The flag is set first; the reset then makes the click-through value unknown, so the send
    // below always reaches "main".
    BATTLE_OVERLAY_ACTIVE.store(active);
    reset_hud_state();
    if (auto main = shell::get_window(app, "main")) send_ignore_cursor(*main, active);
}

void set_overlay_drag_active(const shell::AppHandle& app, bool active) {
    OVERLAY_DRAG_ACTIVE.store(active);
    // Ending a drag sends nothing; click-through stays as it is until the next send_ignore_cursor.
    if (!active) return;
    if (auto main = shell::get_window(app, "main")) send_ignore_cursor(*main, false);
}

void update_hud_interactive_rects(std::vector<HudPanelRect> rects, std::optional<double> scale) {
    // Without a scale or outside the range the old scale stays, but the rectangles are replaced
    // either way.
    if (scale && *scale >= kLowestScale && *scale <= kHighestScale) store_hud_scale(*scale);
    replace_hud_rects(std::move(rects));
}

void set_native_cursor(const shell::AppHandle& app, const std::string& cursor_type) {
    // Only the exact string "pointer" gives the hand.
    shell::CursorShape shape =
        cursor_type == "pointer" ? shell::CursorShape::PointingHand : shell::CursorShape::Arrow;
    (void)shell::post_to_main(app, [app, shape] {
        if (auto main = shell::get_window(app, "main")) (void)shell::set_cursor(*main, shape);
    });
}

}  // namespace tarnwick::overlay
