// The refund radar: which of the player's cards are in an open refund window
// of the list in force, and how much more dust they give before the deadline
// than after it. Also the on-request refresh of that list and the helper
// that puts the game's refund search word on the clipboard.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "collection/model.hpp"
#include "shell/shell.hpp"

namespace tarnwick::refund_radar {

using collection::Card;
using collection::Rarity;
using Json = shell::Json;

// Dust per copy by rarity: what a copy gives during a refund window (its
// crafting value) and otherwise, and how many copies a player keeps.
struct RefundDust {
    uint32_t craft_normal;
    uint32_t craft_golden;
    uint32_t disenchant_normal;
    uint32_t disenchant_golden;
    uint32_t copies_kept;
};
inline constexpr std::array<RefundDust, collection::kRarityCount> kRefundDustTable = {{
    {40, 400, 5, 50, 2},         // Common
    {100, 800, 20, 100, 2},      // Rare
    {400, 1600, 100, 400, 2},    // Epic
    {1600, 3200, 400, 1600, 1},  // Legendary
}};

inline constexpr const char* kRefundListSyncFailed = "名单更新失败 / Could not update refund list";

// The radar for these cards (or the cached collection when none are given).
Json get_nerf_radar_data(std::optional<std::vector<Card>> cards);

// Refreshes the card data (forced) and, while the card data brings no list of
// its own, the separate refund list from `storage_base`; then tells every
// window with "nerf-data-updated". Null, or the failure's text.
Result<Json> sync_nerf_radar_data(const shell::AppHandle& app, std::string_view storage_base);

// Copies the game's search word for refundable cards and brings the game
// forward: {success, clipboard_copied, game_focused, keyword, message}.
Json locate_refund_in_hearthstone(const shell::AppHandle& app, const std::optional<std::string>& lang);

}  // namespace tarnwick::refund_radar
