/*
 * Builds the refund radar as JSON, refreshes its data on request, and puts the game's refund
 * search word on the clipboard. get_nerf_radar_data reads the nerf manifest and the resolved
 * collection, keeps one open window per card id, and turns each into a RadarItem through
 * build_item and fill_dust. It then sorts the rows and sums their dust. The *_json helpers only
 * serialize. The sync and locator functions share no state with the radar build.
 */
#include "refund_radar/radar.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/clock.hpp"
#include "card_data/lookup.hpp"
#include "card_data/nerf_store.hpp"
#include "card_data/store.hpp"
#include "card_data/sync.hpp"
#include "collection/cache.hpp"
#include "collection/uncraftable.hpp"
#include "disenchant/system_tools.hpp"

namespace tarnwick::refund_radar {
namespace {

using card_data::NerfedCardMeta;
using card_data::NerfManifest;
using card_data::NerfPatchInfo;

// The desktop's paste shortcut, named in the locator's messages.
constexpr const char* kPasteKey = "Ctrl+V";

// One radar row. It holds the card's text, its refundable copy counts and the dust figures that
// fill_dust derives from them and the rarity's RefundDust row. The "max" figures cover every
// counted copy; the "surplus" figures cover only copies beyond what the rarity keeps.
struct RadarItem {
    std::string card_id;
    std::string card_name;
    std::optional<std::string> card_name_en;
    Rarity rarity = Rarity::Common;
    uint32_t cost = 0;
    std::string card_class;
    std::string patch;
    uint64_t refund_end_timestamp = 0;
    bool is_in_current_standard = false;
    std::optional<std::string> reason;
    std::optional<std::string> reason_en;
    uint32_t normal_count = 0;
    uint32_t golden_count = 0;
    uint32_t max_refund_dust = 0;
    uint32_t max_standard_dust = 0;
    uint32_t max_bonus_dust = 0;
    uint32_t surplus_normal = 0;
    uint32_t surplus_golden = 0;
    uint32_t surplus_refund_dust = 0;
    uint32_t surplus_standard_dust = 0;
    uint32_t surplus_bonus_dust = 0;
    RefundDust dust{};

    // Counts are zero for gift, uncraftable or absent cards. So "owned" here means holding copies
    // that give a refund, not merely having the card in the collection.
    bool owned() const { return normal_count + golden_count > 0; }
};

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json card_meta_json(const NerfedCardMeta& card) {
    Json out = Json::object();
    out["id"] = card.id;
    out["name"] = card.name;
    out["name_en"] = optional_text(card.name_en);
    out["rarity"] = card.rarity;
    out["reason"] = optional_text(card.reason);
    out["reason_en"] = optional_text(card.reason_en);
    return out;
}

Json card_metas_json(const std::vector<NerfedCardMeta>& cards) {
    Json out = Json::array();
    for (const auto& card : cards) out.push_back(card_meta_json(card));
    return out;
}

Json patch_json(const NerfPatchInfo& window) {
    Json out = Json::object();
    out["patch"] = window.patch;
    out["announced_at"] = window.announced_at;
    out["refund_end"] = window.refund_end;
    out["refund_end_timestamp"] = window.refund_end_timestamp;
    out["notice"] = window.notice;
    out["notice_en"] = optional_text(window.notice_en);
    out["cards"] = card_metas_json(window.cards);
    return out;
}

Json announcement_json(const card_data::NerfAnnouncement& announcement) {
    Json out = Json::object();
    out["patch"] = announcement.patch;
    out["announced_at"] = announcement.announced_at;
    out["source_url"] = announcement.source_url;
    out["status"] = announcement.status;
    out["cards"] = card_metas_json(announcement.cards);
    return out;
}

Json item_json(const RadarItem& item) {
    Json out = Json::object();
    out["card_id"] = item.card_id;
    out["card_name"] = item.card_name;
    out["card_name_en"] = optional_text(item.card_name_en);
    out["rarity"] = collection::rarity_name(item.rarity);
    out["cost"] = item.cost;
    out["card_class"] = item.card_class;
    out["patch"] = item.patch;
    out["refund_end_timestamp"] = item.refund_end_timestamp;
    out["is_in_current_standard"] = item.is_in_current_standard;
    out["reason"] = optional_text(item.reason);
    out["reason_en"] = optional_text(item.reason_en);
    out["normal_count"] = item.normal_count;
    out["golden_count"] = item.golden_count;
    // max_disenchant_* repeat the counts, since every counted copy may be disenchanted.
    // surplus_disenchant_* leave out the kept copies.
    out["max_disenchant_normal"] = item.normal_count;
    out["max_disenchant_golden"] = item.golden_count;
    out["max_refund_dust"] = item.max_refund_dust;
    out["max_standard_dust"] = item.max_standard_dust;
    out["max_bonus_dust"] = item.max_bonus_dust;
    out["surplus_disenchant_normal"] = item.surplus_normal;
    out["surplus_disenchant_golden"] = item.surplus_golden;
    out["surplus_refund_dust"] = item.surplus_refund_dust;
    out["surplus_standard_dust"] = item.surplus_standard_dust;
    out["surplus_bonus_dust"] = item.surplus_bonus_dust;
    out["full_normal_dust"] = item.dust.craft_normal;
    out["full_golden_dust"] = item.dust.craft_golden;
    out["base_normal_dust"] = item.dust.disenchant_normal;
    out["base_golden_dust"] = item.dust.disenchant_golden;
    return out;
}

// When the refund is not above the normal value the result is 0 rather than an unsigned
// wrap-around.
uint32_t bonus(uint32_t refund, uint32_t standard) { return refund > standard ? refund - standard : 0; }

// The copies the player may disenchant and the dust figures of one row.
// Golden copies count as surplus first: they are worth more.
void fill_dust(RadarItem& item) {
    const RefundDust& d = item.dust;
    const uint32_t n = item.normal_count;
    const uint32_t g = item.golden_count;
    item.max_refund_dust = d.craft_normal * n + d.craft_golden * g;
    item.max_standard_dust = d.disenchant_normal * n + d.disenchant_golden * g;
    item.max_bonus_dust = bonus(item.max_refund_dust, item.max_standard_dust);
    // Example: an Epic with 1 normal and 2 golden copies gives a max refund of 400 + 2×1600 =
    // 3600, a standard value of 100 + 2×400 = 900, and a bonus of 2700. The total of 3 exceeds the
    // 2 kept, so the surplus is 1, all golden (min(1, 2) = 1). That gives a surplus refund of
    // 1600, a standard value of 400 and a bonus of 1200.
    const uint64_t total = uint64_t{n} + g;
    // Owning no more than the rarity keeps leaves both surplus counts, and so the surplus dust, at
    // 0.
    if (total > d.copies_kept) {
        const uint64_t surplus = total - d.copies_kept;
        item.surplus_golden = static_cast<uint32_t>(std::min<uint64_t>(surplus, g));
        item.surplus_normal = static_cast<uint32_t>(std::min<uint64_t>(surplus - item.surplus_golden, n));
    }
    item.surplus_refund_dust = d.craft_normal * item.surplus_normal + d.craft_golden * item.surplus_golden;
    item.surplus_standard_dust =
        d.disenchant_normal * item.surplus_normal + d.disenchant_golden * item.surplus_golden;
    item.surplus_bonus_dust = bonus(item.surplus_refund_dust, item.surplus_standard_dust);
}

// Card text comes from the player's collection when the id is in collection_index. Otherwise it
// comes from a zero-count card built for the id, so cards the player lacks still get a name, class
// and cost.
RadarItem build_item(const NerfPatchInfo& window, const NerfedCardMeta& meta,
                     const std::unordered_map<std::string_view, const Card*>& collection_index) {
    RadarItem item;
    item.card_id = meta.id;
    item.rarity = collection::rarity_from_text(meta.rarity);
    // The rarity's enum value is the row index into kRefundDustTable, so the table's row order has
    // to match the enum.
    item.dust = kRefundDustTable[static_cast<size_t>(item.rarity)];
    auto owned = collection_index.find(meta.id);
    if (owned != collection_index.end()) {
        const Card& card = *owned->second;
        item.card_name = card.name;
        item.card_name_en = card.name_en;
        item.card_class = card.card_class;
        item.cost = card.cost;
        // Gifts and cards that cannot be crafted give no refund.
        if (card.is_craftable && !card.is_gift_card) {
            item.normal_count = card.normal_count;
            item.golden_count = card.golden_count;
        }
        // These per-id checks run after the craftable test and can zero one finish alone. For
        // example, a card whose golden copy is uncraftable keeps its normal copies refundable.
        if (collection::is_normal_uncraftable(meta.id)) item.normal_count = 0;
        if (collection::is_golden_uncraftable(meta.id)) item.golden_count = 0;
    } else {
        Card placeholder = collection::build_collection_card(meta.id, 0, 0);
        item.card_name = std::move(placeholder.name);
        item.card_name_en = std::move(placeholder.name_en);
        item.card_class = std::move(placeholder.card_class);
        item.cost = placeholder.cost;
    }
    item.patch = window.patch;
    item.refund_end_timestamp = window.refund_end_timestamp;
    item.reason = meta.reason;
    item.reason_en = meta.reason_en;
    // Runs only after the gift, craftable and per-finish rules have zeroed the counts that give no
    // refund, because every dust figure derives from those counts.
    fill_dust(item);
    // If the card is missing from the card data, is_in_current_standard stays false and
    // card_data_refresh_requested is set. An empty id sets nothing.
    if (auto record = card_data::lookup_card(meta.id)) {
        item.is_in_current_standard = card_data::is_standard_set(record->set);
    } else if (!meta.id.empty()) {
        card_data::card_data_refresh_requested().store(true);
    }
    return item;
}

// Any tag beginning with "en", such as "en-US", picks English. No tag, or any other tag, picks the
// other wording.
bool starts_with_en(const std::optional<std::string>& lang) { return lang && lang->starts_with("en"); }

}  // namespace

// Window and card pointers, and the string_view keys of entry_of and collection_index, all point
// into manifest and collection. Those two must stay in place until the output is built.
Json get_nerf_radar_data(std::optional<std::vector<Card>> cards) {
    const collection::AdvisorCollection collection = collection::resolve_advisor_collection(std::move(cards));
    const NerfManifest manifest = card_data::current_nerf_manifest();
    // Clamped at 0 so a clock before the epoch cannot wrap when cast to unsigned.
    const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(unix_time_seconds(), 0));

    // One entry per refunded card id: the open window with the latest
    // deadline, the first of equal ones. Kept in first-seen order.
    struct Entry {
        const NerfPatchInfo* window;
        const NerfedCardMeta* card;
    };
    std::unordered_map<std::string_view, size_t> entry_of;
    std::vector<Entry> entries;
    std::optional<uint64_t> earliest_end;
    Json patches = Json::array();
    for (const NerfPatchInfo& window : manifest.active_refunds) {
        // A window ending exactly now counts as closed. Closed windows add no rows, no patch entry
        // and nothing to earliest_end.
        if (window.refund_end_timestamp <= now) continue;
        if (!earliest_end || window.refund_end_timestamp < *earliest_end)
            earliest_end = window.refund_end_timestamp;
        for (const NerfedCardMeta& card : window.cards) {
            // Example: window A ending at 100 and window B ending at 200 both name one card. The
            // result is a single row from B, at the position A gave it.
            auto [found, inserted] = entry_of.try_emplace(card.id, entries.size());
            if (inserted) {
                entries.push_back({&window, &card});
            } else if (entries[found->second].window->refund_end_timestamp < window.refund_end_timestamp) {
                entries[found->second] = {&window, &card};
            }
        }
        patches.push_back(patch_json(window));
    }

    // The collection's cards by id, only those a refund names: a whole
    // collection is thousands of cards, a refund a few dozen. The later of
    // two cards with one id counts.
    std::unordered_map<std::string_view, const Card*> collection_index;
    collection_index.reserve(entries.size());
    for (const Card& card : collection.cards)
        if (entry_of.contains(card.id)) collection_index[card.id] = &card;

    std::vector<RadarItem> items;
    items.reserve(entries.size());
    for (const Entry& entry : entries)
        items.push_back(build_item(*entry.window, *entry.card, collection_index));
    // Rows with refundable copies come first, then higher max_refund_dust, then higher cost.
    // Unowned rows all have dust 0, so cost alone ranks them, and full ties keep first-seen order.
    std::stable_sort(items.begin(), items.end(), [](const RadarItem& a, const RadarItem& b) {
        if (a.owned() != b.owned()) return a.owned();
        if (a.max_refund_dust != b.max_refund_dust) return a.max_refund_dust > b.max_refund_dust;
        return a.cost > b.cost;
    });

    uint32_t cards_count = 0, copies = 0, max_dust = 0, max_bonus = 0, surplus = 0, surplus_bonus = 0;
    Json rows = Json::array();
    for (const RadarItem& item : items) {
        if (item.owned()) ++cards_count;
        copies += item.normal_count + item.golden_count;
        max_dust += item.max_refund_dust;
        max_bonus += item.max_bonus_dust;
        surplus += item.surplus_refund_dust;
        surplus_bonus += item.surplus_bonus_dust;
        rows.push_back(item_json(item));
    }
    Json announcements = Json::array();
    for (const auto& announcement : manifest.announcements)
        announcements.push_back(announcement_json(announcement));

    // With no open window, earliest_end_timestamp reports now and seconds_remaining is 0.
    // Otherwise remaining is positive, because every kept deadline is after now.
    const uint64_t earliest = earliest_end.value_or(now);
    const int64_t remaining = earliest_end ? static_cast<int64_t>(earliest) - static_cast<int64_t>(now) : 0;
    Json out = Json::object();
    out["collection_available"] = collection.collection_available;
    out["collection_updated_at"] =
        collection.collection_updated_at ? Json(*collection.collection_updated_at) : Json(nullptr);
    // is_active follows the list of open windows, so it is true even when no row is owned.
    out["is_active"] = !patches.empty();
    out["patches"] = std::move(patches);
    out["announcements"] = std::move(announcements);
    out["items"] = std::move(rows);
    out["earliest_end_timestamp"] = earliest;
    out["seconds_remaining"] = remaining;
    out["total_cards_count"] = cards_count;
    out["total_copies_count"] = copies;
    out["total_max_dust"] = max_dust;
    out["total_max_bonus_dust"] = max_bonus;
    out["total_surplus_dust"] = surplus;
    out["total_surplus_bonus_dust"] = surplus_bonus;
    out["last_synced_at"] = manifest.last_updated;
    return out;
}

// Which step's failure counts depends on the forced card data sync. If the card data then carries
// its own nerfs list, a card data failure is returned. If it carries none, the separate manifest
// is fetched instead.
Result<Json> sync_nerf_radar_data(const shell::AppHandle& app, std::string_view storage_base) {
    auto card_data_result = card_data::sync_and_apply_card_data(app, true);
    const bool card_data_has_list = card_data::current_card_data()->nerfs.has_value();
    if (!card_data_has_list) {
        // The card data's outcome does not matter: the list comes on its own.
        if (!card_data::sync_nerf_manifest(storage_base)) return make_error(kRefundListSyncFailed);
    } else if (!card_data_result.ok()) {
        return std::move(card_data_result).take_error();
    }
    // An emit failure is returned as the command's error even though the data was refreshed.
    TRY(shell::emit(app, "nerf-data-updated", nullptr));
    return Json(nullptr);
}

// The focus attempt runs only after a successful copy, and success mirrors game_focused.
// clipboard_copied tells apart which of the two steps failed.
Json locate_refund_in_hearthstone(const shell::AppHandle& app, const std::optional<std::string>& lang) {
    const bool english = starts_with_en(lang);
    const std::string keyword = english ? "refund" : "全额分解";
    bool copied = disenchant::copy_to_clipboard(app, keyword).ok();
    bool focused = false;
    std::string message;
    if (!copied) {
        message = english ? "Clipboard copy failed. Copy the search keyword manually and try again."
                          : "复制失败，请手动复制搜索词后重试。";
    } else {
        focused = disenchant::activate_game_window().ok();
        if (english) {
            message = focused
                          ? "Copied '" + keyword + "' and focused Hearthstone. Paste with " + kPasteKey + "."
                          : "Copied '" + keyword +
                                "', but could not focus Hearthstone. Open your collection and "
                                "paste with " +
                                kPasteKey + ".";
        } else {
            message = focused ? "已复制“" + keyword + "”并置顶炉石，请按 " + kPasteKey + " 粘贴。"
                              : "已复制“" + keyword + "”，但未能置顶炉石。请手动打开收藏并按 " + kPasteKey +
                                    " 粘贴。";
        }
    }
    Json out = Json::object();
    out["success"] = focused;
    out["clipboard_copied"] = copied;
    out["game_focused"] = focused;
    out["keyword"] = keyword;
    out["message"] = message;
    return out;
}

}  // namespace tarnwick::refund_radar
