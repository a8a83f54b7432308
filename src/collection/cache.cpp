#include "collection/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/atomic_write.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "base/file_read.hpp"
#include "card_data/lookup.hpp"
#include "card_data/store.hpp"
#include "collection/uncraftable.hpp"

namespace tarnwick::collection {

namespace {

namespace fs = std::filesystem;

constexpr int kIndent = 2;

// The counts that may not be disenchanted cleared, then the Standard flag
// from the card data in force.
void normalise(Card& card) {
    const bool normal_listed = is_normal_uncraftable(card.id);
    const bool golden_listed = is_golden_uncraftable(card.id);
    if (normal_listed) card.normal_count = 0;
    if (golden_listed) card.golden_count = 0;
    if ((card.normal_count == 0 && card.golden_count == 0) || (normal_listed && golden_listed))
        card.is_craftable = false;
    if (auto meta = card_data::lookup_card(card.id)) {
        card.is_in_current_standard = card_data::is_standard_set(meta->set);
    } else {
        card.is_in_current_standard = false;
        if (!card.id.empty()) card_data::card_data_refresh_requested().store(true);
    }
}

enum class CacheFile { Missing, Unreadable, Read };

// Which file the cache is: a file replaced or changed in any way has another
// stamp.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    constexpr int64_t kNanos = 1000000000;
    return FileStamp{info.st_dev, info.st_ino, info.st_size,
                     int64_t{info.st_mtim.tv_sec} * kNanos + info.st_mtim.tv_nsec,
                     int64_t{info.st_ctim.tv_sec} * kNanos + info.st_ctim.tv_nsec};
}

// What the last full read of the cache found (its date, or none when it did
// not read), kept with the file's stamp, under the data-file lock. The
// advisors need only the date when the page sends the cards, and the file
// is a few megabytes.
struct KnownCache {
    FileStamp stamp;
    std::optional<uint64_t> updated_at;
};
std::optional<KnownCache> known_cache;

void remember(const std::optional<FileStamp>& before, const std::optional<FileStamp>& after,
              std::optional<uint64_t> updated_at) {
    if (before && after && *before == *after)
        known_cache = KnownCache{*after, updated_at};
    else
        known_cache.reset();
}

CacheFile read_snapshot(std::optional<CollectionSnapshot>& out) {
    const fs::path path = collection_cache_path();
    const auto before = stamp_of(path);
    auto bytes = read_file(path, kMaxCollectionCacheBytes);
    if (!bytes.ok()) {
        known_cache.reset();
        return CacheFile::Missing;
    }
    auto snapshot = read_collection_snapshot_text(*bytes);
    const auto after = stamp_of(path);
    if (!snapshot.ok()) {
        remember(before, after, std::nullopt);
        return CacheFile::Unreadable;
    }
    remember(before, after, snapshot->updated_at);
    out = std::move(*snapshot);
    return CacheFile::Read;
}

// The cache's date, or none when there is no readable cache; the file is
// read in full only when it changed since it was last read.
std::optional<uint64_t> cached_collection_date() {
    std::lock_guard lock(data_file_lock());
    const auto stamp = stamp_of(collection_cache_path());
    if (!stamp) return std::nullopt;
    if (known_cache && known_cache->stamp == *stamp) return known_cache->updated_at;
    std::optional<CollectionSnapshot> snapshot;
    if (read_snapshot(snapshot) != CacheFile::Read) return std::nullopt;
    return snapshot->updated_at;
}

// Keeps an unreadable cache as "collection_cache.json.corrupt-<seconds>"
// (with "-2", "-3", ... when taken) before a new one replaces it.
void move_aside(const fs::path& path) {
    const std::string base =
        path.string() + ".corrupt-" + std::to_string(std::max<int64_t>(0, unix_time_seconds()));
    for (int attempt = 1; attempt < 1000; ++attempt) {
        fs::path candidate = attempt == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0) continue;
        if (::rename(path.c_str(), candidate.c_str()) == 0)
            console_err("[CollectionScanner] Unreadable collection cache kept as " + candidate.string());
        return;
    }
}

}  // namespace

fs::path collection_cache_path() { return data_dir() / "collection_cache.json"; }

std::optional<CollectionSnapshot> read_collection_cache() {
    std::optional<CollectionSnapshot> snapshot;
    if (read_snapshot(snapshot) != CacheFile::Read) return std::nullopt;
    auto data = card_data::current_card_data();
    for (Card& card : snapshot->cards) {
        if (data->metadata->find(card.id) != data->metadata->end())
            card = build_collection_card(card.id, card.normal_count, card.golden_count);
        normalise(card);
    }
    return snapshot;
}

std::optional<CollectionSnapshot> load_collection_cache() {
    std::lock_guard lock(data_file_lock());
    return read_collection_cache();
}

Result<void> write_collection_cache(std::vector<Card> cards, std::vector<Deck> decks) {
    std::lock_guard lock(data_file_lock());
    CollectionSnapshot snapshot;
    snapshot.updated_at = static_cast<uint64_t>(std::max<int64_t>(0, unix_time_seconds()));
    for (Card& card : cards) normalise(card);
    snapshot.cards = std::move(cards);
    std::optional<CollectionSnapshot> stored;
    const CacheFile file = read_snapshot(stored);
    if (decks.empty() && stored && !stored->decks.empty()) decks = std::move(stored->decks);
    snapshot.decks = std::move(decks);
    // The limit counts the bytes as they would be written, the reader's
    // measure; a collection that arrives as a smaller text may be written
    // as a larger one.
    const std::string text = snapshot_json(snapshot).dump(kIndent);
    if (text.size() > kMaxCollectionCacheBytes)
        return make_error("collection snapshot of " + std::to_string(text.size()) +
                          " bytes is larger than the limit of " + std::to_string(kMaxCollectionCacheBytes) +
                          " bytes; the saved collection is kept");
    if (file == CacheFile::Unreadable) move_aside(collection_cache_path());
    known_cache.reset();
    TRY(write_file_atomically(collection_cache_path(), text));
    // The file just written reads as this snapshot.
    const auto written = stamp_of(collection_cache_path());
    remember(written, written, snapshot.updated_at);
    return success();
}

AdvisorCollection resolve_advisor_collection(std::optional<std::vector<Card>> cards) {
    AdvisorCollection out;
    if (cards && !cards->empty()) {
        out.cards = std::move(*cards);
        out.collection_available = true;
        out.collection_updated_at = cached_collection_date();
    } else if (auto cache = load_collection_cache()) {
        out.cards = std::move(cache->cards);
        out.collection_available = true;
        out.collection_updated_at = cache->updated_at;
    }
    return out;
}

Json get_cached_collection() {
    auto cache = load_collection_cache();
    if (!cache) return nullptr;
    return snapshot_json(*cache);
}

Result<Json> save_collection_snapshot(std::vector<Card> cards, std::vector<Deck> decks) {
    TRY(write_collection_cache(std::move(cards), std::move(decks)));
    return Json(nullptr);
}

}  // namespace tarnwick::collection
