/*
 * Holds the card data in force: an immutable CardDataState behind a shared_ptr that a
 * reader-writer lock guards only while the handle is copied or swapped. The first
 * current_card_data call fills it once, from card_data_cache.json when that cache still checks out
 * and otherwise from the built-in records. After that, replace_card_data installs each new state
 * whole. lookup_card, list_expansions and is_standard_set each take one handle and work on it
 * without holding the lock, so a concurrent replace never changes data in the middle of a read.
 */
#include "card_data/store.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "base/file_read.hpp"
#include "base/service_addresses.hpp"
#include "card_db/builtin.hpp"
#include "http/http_client.hpp"

namespace tarnwick::card_data {
namespace {

// CARD_DATA: the lock is held only to copy or exchange the handle.
struct Store {
    std::shared_mutex lock;
    std::shared_ptr<const CardDataState> state;
    // `filled` is read first without taking any lock; this mutex makes sure only one thread runs
    // init_card_data while the other first readers wait.
    std::mutex fill_lock;  // concurrent first readers wait for the one that fills
    std::atomic<bool> filled{false};
};

Store& store() {
    static Store instance;
    return instance;
}

constexpr std::string_view kIndexFolder = "/tarnwick/card-data/";
constexpr std::string_view kIndexFile = "latest.json";

// The cache is used only when it still proves itself: its body passes every
// check against its own revision, and its base address is one we would fetch.
std::optional<CardDataState> state_from_cache() {
    // The file name is joined to data_dir() on every call, so the path follows the data directory
    // in force at first fill.
    FileContent bytes = read_file_content(data_dir() / "card_data_cache.json", kMaxCardDataCacheBytes);
    // Only an irregular or oversized file is logged. A missing or unreadable cache falls through
    // to the built-in data without a message.
    if (bytes.failure == FileReadFailure::NotRegularFile || bytes.failure == FileReadFailure::TooLarge)
        console_err("[CardData] Ignoring card_data_cache.json: " + bytes.error);
    if (!bytes.ok()) return std::nullopt;
    auto cached = read_cached_data(bytes.bytes);
    if (!cached) return std::nullopt;
    // The cached base address is used later as a prefix for fetches, so it must end in '/' and be
    // an https address or a loopback http one.
    if (!cached->base_url.ends_with('/') || !http::is_allowed_fetch_url(cached->base_url))
        return std::nullopt;
    // The body is parsed and checked against the revision recorded with it, so a body that does
    // not match its own revision is dropped.
    auto data = parse_card_data(cached->body, cached->revision);
    if (!data) return std::nullopt;
    return state_from_card_data(std::move(*data), std::move(cached->revision), std::move(cached->base_url));
}

CardDataState init_card_data() {
    if (auto cached = state_from_cache()) return std::move(*cached);
    return builtin_card_data_state();
}

Expansion row(const char* set, const char* name, const char* name_en, uint64_t release,
              std::optional<uint64_t> rotated) {
    return Expansion{set, name, name_en, release, rotated};
}

}  // namespace

std::string default_base_url() { return service_addresses().object_storage_base + std::string(kIndexFolder); }

std::string default_index_url() { return default_base_url() + std::string(kIndexFile); }

CardDataState state_from_card_data(CardData data, std::string revision, std::string base_url) {
    CardDataState state;
    state.revision = std::move(revision);
    state.base_url = std::move(base_url);
    state.build = std::move(data.build);
    state.schema_version = data.schema_version;
    state.metadata = std::make_shared<const CardMetadata>(std::move(data.metadata));
    state.images = std::move(data.images);
    state.expansions = std::move(data.expansions);
    state.nerfs = std::move(data.nerfs);
    return state;
}

CardDataState builtin_card_data_state() {
    CardDataState state;
    state.revision = std::string(kBundledRevision);
    state.build = std::string(kBundledRevision);
    state.base_url = default_base_url();
    state.schema_version = 1;
    state.metadata = std::make_shared<const CardMetadata>(card_db::parse_builtin_metadata());
    return state;
}

std::shared_ptr<const CardDataState> current_card_data() {
    Store& s = store();
    // The acquire load pairs with the release stores below and in the test helpers, so a thread
    // that sees true also sees the stored state. The relaxed re-check is enough because fill_lock
    // already orders it.
    if (!s.filled.load(std::memory_order_acquire)) {
        std::lock_guard fill(s.fill_lock);
        if (!s.filled.load(std::memory_order_relaxed)) {
            // The cache is read and parsed while only fill_lock is held. Threads that already have
            // a handle never wait on it, because they skip this block.
            auto state = std::make_shared<const CardDataState>(init_card_data());
            {
                std::unique_lock write(s.lock);
                s.state = std::move(state);
            }
            s.filled.store(true, std::memory_order_release);
        }
    }
    std::shared_lock read(s.lock);
    return s.state;
}

std::optional<card_db::RawCardMeta> lookup_card(std::string_view card_id) {
    // The metadata handle is copied first, so the map stays alive for this look-up even if
    // replace_card_data swaps the state at the same moment.
    std::shared_ptr<const CardMetadata> metadata = current_card_data()->metadata;
    auto found = metadata->find(std::string(card_id));
    if (found == metadata->end()) return std::nullopt;
    // Returns a copy of the record, not a reference into the shared map.
    return found->second;
}

std::atomic<bool>& card_data_refresh_requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

const std::vector<Expansion>& builtin_expansions() {
    // A release of 0 means the set has been out from the start until its rotation. The three
    // rotated rows leave at 1773766800, the same second CATACLYSM is released; at that exact
    // second CATACLYSM is standard and the rotated sets are not.
    static const std::vector<Expansion> rows = {
        row("EMERALD_DREAM", "漫游翡翠梦境", "Into the Emerald Dream", 1742922000, std::nullopt),
        row("THE_LOST_CITY", "安戈洛失落之城", "The Lost City of Un'Goro", 1751994000, std::nullopt),
        row("TIME_TRAVEL", "穿越时间流", "Across the Timeways", 1762275600, std::nullopt),
        row("CATACLYSM", "大地的裂变", "CATACLYSM", 1773766800, std::nullopt),
        row("ESCAPEFROM_VIOLET_HOLD", "逃离紫罗兰监狱", "Escape from Violet Hold", 1783443600, std::nullopt),
        row("BE", "黑暗帝国的统治", "Reign of the Black Empire", 1792515600, std::nullopt),
        row("WHIZBANGS_WORKSHOP", "威兹班的工坊", "Whizbang's Workshop", 0, 1773766800),
        row("ISLAND_VACATION", "胜地历险记", "Perils in Paradise", 0, 1773766800),
        row("SPACE", "深暗领域", "The Great Dark Beyond", 0, 1773766800),
    };
    return rows;
}

std::vector<Expansion> list_expansions() {
    auto state = current_card_data();
    // A non-empty list in the card data replaces the built-in rows entirely; the two are never
    // merged. Either way the caller gets its own copy.
    if (!state->expansions.empty()) return state->expansions;
    return builtin_expansions();
}

bool is_standard_set(std::string_view set) {
    int64_t seconds = unix_time_seconds();
    // A clock before the epoch is clamped to 0, so only rows with release 0 that have not yet
    // rotated count as released.
    uint64_t now = seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
    // CORE is standard whatever the expansion rows say, even when no row names it.
    if (set == "CORE") return true;
    for (const Expansion& row : list_expansions()) {
        if (row.set == set && row.release <= now && (!row.rotated || now < *row.rotated)) return true;
    }
    return false;
}

Result<void> replace_card_data(std::shared_ptr<const CardDataState> state) {
    Store& s = store();
    std::shared_ptr<const CardDataState> old;
    {
        std::unique_lock write(s.lock);
        // std::exchange moves the old handle out, so its state is released after the lock is
        // dropped; readers that still hold it keep it alive.
        old = std::exchange(s.state, std::move(state));
    }
    // The old state is released here, outside the lock, unless readers still
    // hold it.
    return success();
}

void install_card_data_for_test(std::shared_ptr<const CardDataState> state) {
    Store& s = store();
    // Taking fill_lock keeps this from racing a first fill. Setting `filled` makes later reads
    // skip the cache and built-in load entirely.
    std::lock_guard fill(s.fill_lock);
    {
        std::unique_lock write(s.lock);
        s.state = std::move(state);
    }
    s.filled.store(true, std::memory_order_release);
}

void reset_card_data_store_for_test() {
    Store& s = store();
    std::lock_guard fill(s.fill_lock);
    {
        std::unique_lock write(s.lock);
        s.state.reset();
    }
    // Clearing `filled` makes the next current_card_data call run init_card_data again, which
    // reads the cache file anew.
    s.filled.store(false, std::memory_order_release);
}

}  // namespace tarnwick::card_data
