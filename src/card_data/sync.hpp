// Keeps the card data in force in step with what the maker publishes: a
// background loop wakes every 30 s, syncs once an hour and whenever a reader
// missed a card, downloads and checks a new data file, writes it to the
// cache, swaps it in and tells every window. The front end reads the outcome
// through get_card_data_status and sync_card_data.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "card_data/documents.hpp"
#include "shell/shell.hpp"

namespace tarnwick::card_data {

struct CardDataStatus {
    std::string revision;
    std::string build;
    std::string base_url;
    std::unordered_map<std::string, ImageAsset> images;
};

enum class SyncOutcome { Changed, Unchanged };

// What the sync calls in subsystems above it. The application registers each
// hook at start-up; until then the sync goes without it.
//
// The tracker after new card data: re-reads the live game's card names (under
// the game state's write lock) and answers the snapshot "hs-tracker-update"
// carries (taken under the read lock). Without it the event carries null.
using TrackerRefresh = std::function<shell::JsonText()>;
// The separate refund-list sync; true when it brought a new list.
using SyncNerfManifest = bool (*)();

void set_tracker_refresh_hook(TrackerRefresh hook);
void set_sync_nerf_manifest_hook(SyncNerfManifest hook);

CardDataStatus card_data_status();
// One compact object: revision, build, base_url, images (status, path,
// sha256 per image) in that order.
std::string write_card_data_status(const CardDataStatus& status);
shell::Json card_data_status_json(const CardDataStatus& status);

// One attempt under the one sync lock: the throttle, the index, the data
// file, the checks, the loss guard, the cache file and the swap.
Result<SyncOutcome> fetch_card_data(bool force);

// One attempt and, after a change, the tracker's card names and the events
// "card-data-updated", "hs-tracker-update", "dashboard-refresh",
// "nerf-data-updated" in that order. Once new data is in force an event that
// cannot be delivered is logged, and the answer is still the new status.
Result<CardDataStatus> sync_and_apply_card_data(const shell::AppHandle& app, std::optional<bool> force);

// The earliest release or rotation instant of the catalogue strictly after t.
std::optional<uint64_t> next_expansion_boundary(uint64_t t);

// The loop's own state between turns.
struct SyncLoopState {
    uint64_t next_sync = 0;
    std::optional<uint64_t> boundary;
};

SyncLoopState start_sync_loop_state();
// One turn of the loop at the current time (see the clock seam).
void run_sync_loop_turn(const shell::AppHandle& app, SyncLoopState& state);

// Sleeps between turns; answers false to end the loop (only tests do).
using SyncLoopSleep = std::function<bool(std::chrono::seconds)>;
inline constexpr std::chrono::seconds kSyncTurnInterval{30};

// Runs turns forever, sleeping 30 s between them with `sleep` (the real
// sleep when empty).
void run_card_data_sync_loop(const shell::AppHandle& app, SyncLoopSleep sleep = {});
// Starts the loop on its own detached thread and returns at once.
Result<void> spawn_card_data_sync(const shell::AppHandle& app);

// The commands.
shell::Json get_card_data_status();
Result<shell::Json> sync_card_data(const shell::AppHandle& app, std::optional<bool> force);

// Tests: forget when the last attempt ran, as at program start.
void reset_card_data_sync_for_test();

}  // namespace tarnwick::card_data
