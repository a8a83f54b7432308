/*
 * Keeps the card data in force in step with the published index, through one attempt routine
 * shared by the background loop and the front-end commands. fetch_card_data runs under sync_lock:
 * it throttles, reads the small index, stops when its digest matches the revision in force, then
 * downloads, checks, caches and swaps in the new state. sync_and_apply_card_data wraps that
 * attempt and, only after a change, refreshes the tracker through its hook and emits the four
 * events. Each loop turn decides whether a sync is due or requested, runs the nerf-list hook on
 * the hourly turn, and refreshes the dashboard when a release or rotation instant passes.
 */
#include "card_data/sync.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>

#include "base/atomic_write.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "card_data/store.hpp"
#include "http/http_client.hpp"
#include "shell/event_names.hpp"

namespace tarnwick::card_data {
namespace {

constexpr uint64_t kScheduleSeconds = 3600;
// Every unforced attempt, the loop's hourly and requested ones included, is skipped without any
// network call when the last attempt that went ahead started under five minutes ago.
constexpr uint64_t kThrottleSeconds = 300;
constexpr std::chrono::milliseconds kRequestTimeout{45'000};
constexpr std::string_view kUserAgent = "Tarnwick-card-data/1";
// The index is a few hundred bytes.
constexpr size_t kMaxIndexBytes = 64 * 1024;

// CARD_DATA_SYNC_LOCK and LAST_CARD_DATA_SYNC: attempts never overlap, and
// the time of the last one that went ahead is read and written only under
// the lock.
std::mutex sync_lock;
// Starting at 0 means the first attempt after start-up is never throttled. The clock reads far
// more than 300 seconds past the epoch.
uint64_t last_sync_seconds = 0;

// The std::function hook cannot be atomic, so it sits behind its own mutex. The nerf hook is a
// plain function pointer and needs only an atomic.
std::mutex tracker_refresh_lock;
TrackerRefresh tracker_refresh_hook;
std::atomic<SyncNerfManifest> sync_nerf_manifest_hook{nullptr};

uint64_t now_seconds() {
    // A clock that reads before the epoch counts as 0 rather than wrapping to a huge unsigned
    // value.
    int64_t now = unix_time_seconds();
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

std::string index_url() {
    const char* value = std::getenv("TARNWICK_CARD_DATA_URL");
    // The override counts only when it is valid UTF-8; otherwise the default address is used.
    if (value != nullptr && is_valid_utf8(value, std::strlen(value))) return value;
    return default_index_url();
}

http::FetchRequest request_for(std::string url, size_t cap) {
    http::FetchRequest request;
    request.url = std::move(url);
    request.user_agent = std::string(kUserAgent);
    request.timeout = kRequestTimeout;
    request.max_body_bytes = cap;
    return request;
}

// Events after a change are best-effort: the new data is already in force
// and cached, so a window that cannot be told is logged, not reported as a
// failed sync.
constexpr std::string_view kLogTag = "CardData";

}  // namespace

void set_tracker_refresh_hook(TrackerRefresh hook) {
    std::lock_guard lock(tracker_refresh_lock);
    tracker_refresh_hook = std::move(hook);
}
void set_sync_nerf_manifest_hook(SyncNerfManifest hook) { sync_nerf_manifest_hook.store(hook); }

CardDataStatus card_data_status() {
    auto state = current_card_data();
    return CardDataStatus{state->revision, state->build, state->base_url, state->images};
}

std::string write_card_data_status(const CardDataStatus& status) {
    nlohmann::ordered_json images = nlohmann::ordered_json::object();
    for (const auto& [key, image] : status.images)
        images[key] =
            nlohmann::ordered_json{{"status", image.status}, {"path", image.path}, {"sha256", image.sha256}};
    nlohmann::ordered_json doc;
    doc["revision"] = status.revision;
    doc["build"] = status.build;
    doc["base_url"] = status.base_url;
    doc["images"] = std::move(images);
    return doc.dump();
}

shell::Json card_data_status_json(const CardDataStatus& status) {
    return shell::Json::parse(write_card_data_status(status));
}

Result<SyncOutcome> fetch_card_data(bool force) {
    std::lock_guard lock(sync_lock);
    const uint64_t now = now_seconds();
    // A clock that went backwards gives 0, which throttles. For example, last = 1000 and now =
    // 1200 gives since = 200, so the attempt ends Unchanged.
    const uint64_t since = now >= last_sync_seconds ? now - last_sync_seconds : 0;
    if (!force && since < kThrottleSeconds) return SyncOutcome::Unchanged;
    // The time is stamped before any network step, so a failed attempt also holds back the next
    // unforced one for five minutes.
    last_sync_seconds = now;

    const std::string url = index_url();
    auto current = current_card_data();

    const size_t slash = url.rfind('/');
    if (slash == std::string::npos || !http::is_allowed_fetch_url(url))
        return make_error("Invalid card data index URL");
    const std::string base_url = url.substr(0, slash + 1);

    http::FetchRequest index_request = request_for(url, kMaxIndexBytes);
    index_request.headers = {"Cache-Control: no-cache"};
    std::string index_text = TRY(http::http_get(index_request));
    DataIndex index = TRY(read_data_index(index_text));
    TRY(check_data_index(index));
    // A matching digest ends the attempt before the large download.
    if (index.sha256 == current->revision) return SyncOutcome::Unchanged;

    std::string body = TRY(http::http_get(request_for(base_url + index.path, kMaxCardDataBytes)));
    CardData data = TRY(parse_card_data(body, index.sha256));

    // The loss guard uses integer arithmetic: 1000 current entries require 900, and 15 require 13
    // (135 / 10). Fewer entries reject the data and keep the old state.
    const uint64_t required = static_cast<uint64_t>(current->metadata->size()) * 9 / 10;
    if (data.metadata.size() < required) return make_error("Card data lost more than 10% of entries");
    if (!is_valid_utf8(body.data(), body.size())) return make_error("card data is not valid UTF-8");

    // The cache is written before the swap. If the write fails, the old state stays in force and
    // the cache is not out of step with it.
    TRY(write_file_atomically(data_dir() / "card_data_cache.json",
                              write_cached_data(CachedData{index.sha256, base_url, body})));
    auto state =
        std::make_shared<const CardDataState>(state_from_card_data(std::move(data), index.sha256, base_url));
    TRY(replace_card_data(std::move(state)));
    return SyncOutcome::Changed;
}

Result<CardDataStatus> sync_and_apply_card_data(const shell::AppHandle& app, std::optional<bool> force) {
    SyncOutcome outcome = TRY(fetch_card_data(force.value_or(false)));
    if (outcome == SyncOutcome::Unchanged) return card_data_status();

    // Read after the swap, so the status and every event describe the new data.
    const CardDataStatus status = card_data_status();
    TrackerRefresh refresh_tracker;
    {
        std::lock_guard lock(tracker_refresh_lock);
        // The hook is copied under the lock and called after it is released, so a slow refresh
        // does not block set_tracker_refresh_hook.
        refresh_tracker = tracker_refresh_hook;
    }
    // With no hook registered, the tracker event carries the JSON text null.
    shell::JsonText snapshot = refresh_tracker ? refresh_tracker() : shell::JsonText{"null"};

    shell::emit_best_effort(app, events::kCardDataUpdated, card_data_status_json(status), kLogTag);
    shell::emit_best_effort(app, events::kTrackerUpdate, std::move(snapshot), kLogTag);
    shell::emit_best_effort(app, events::kDashboardRefresh, nullptr, kLogTag);
    shell::emit_best_effort(app, events::kNerfDataUpdated, nullptr, kLogTag);
    return card_data_status();
}

std::optional<uint64_t> next_expansion_boundary(uint64_t t) {
    std::optional<uint64_t> next;
    auto consider = [&](uint64_t instant) {
        if (instant > t && (!next || instant < *next)) next = instant;
    };
    for (const Expansion& row : list_expansions()) {
        consider(row.release);
        if (row.rotated) consider(*row.rotated);
    }
    return next;
}

SyncLoopState start_sync_loop_state() {
    SyncLoopState state;
    state.boundary = next_expansion_boundary(now_seconds());
    return state;
}

void run_sync_loop_turn(const shell::AppHandle& app, SyncLoopState& state) {
    const uint64_t now = now_seconds();
    // next_sync starts at 0, so the loop's first turn is always due.
    const bool due = now >= state.next_sync;
    // At a due turn the refresh flag is left alone: the scheduled sync covers
    // it, and a request raised meanwhile is taken at the next turn.
    const bool requested = !due && card_data_refresh_requested().exchange(false);
    if (due || requested) {
        auto synced = sync_and_apply_card_data(app, false);
        if (!synced) console_err("[CardData] Sync failed; retaining previous version: " + synced.error());
    }
    if (due) {
        SyncNerfManifest sync_nerfs = sync_nerf_manifest_hook.load();
        // The separate nerf sync runs only when the card data in force brings no nerf list of its
        // own. Its event is emitted only when it reports a new list.
        if (!current_card_data()->nerfs && sync_nerfs && sync_nerfs())
            shell::emit_best_effort(app, events::kNerfDataUpdated);
        shell::emit_best_effort(app, events::kDashboardRefresh);
        state.next_sync = now + kScheduleSeconds;
    }
    if (state.boundary && now >= *state.boundary) shell::emit_best_effort(app, events::kDashboardRefresh);
    // The boundary is recomputed on every turn, so a catalogue brought by a sync just applied
    // takes effect at once.
    state.boundary = next_expansion_boundary(now);
}

void run_card_data_sync_loop(const shell::AppHandle& app, SyncLoopSleep sleep) {
    if (!sleep) {
        sleep = [](std::chrono::seconds interval) {
            std::this_thread::sleep_for(interval);
            return true;
        };
    }
    SyncLoopState state = start_sync_loop_state();
    for (;;) {
        // The loop runs for the whole life of the program: a turn that
        // throws (memory running out, say) is logged and the next turn comes
        // as usual.
        try {
            run_sync_loop_turn(app, state);
        } catch (const std::exception& e) {
            console_err(std::string("[CardData] Sync turn failed: ") + e.what());
        } catch (...) {
            console_err("[CardData] Sync turn failed");
        }
        // The loop ends only when sleep answers false; the default sleep always answers true.
        if (!sleep(kSyncTurnInterval)) return;
    }
}

Result<void> spawn_card_data_sync(const shell::AppHandle& app) {
    // The handle is captured by copy, so the detached thread does not refer to the caller's app
    // object.
    return spawn_detached([app] { run_card_data_sync_loop(app); });
}

shell::Json get_card_data_status() { return card_data_status_json(card_data_status()); }

Result<shell::Json> sync_card_data(const shell::AppHandle& app, std::optional<bool> force) {
    CardDataStatus status = TRY(sync_and_apply_card_data(app, force));
    return card_data_status_json(status);
}

void reset_card_data_sync_for_test() {
    std::lock_guard lock(sync_lock);
    // Back to 0, so the next unforced attempt goes ahead as at start-up.
    last_sync_seconds = 0;
}

}  // namespace tarnwick::card_data
