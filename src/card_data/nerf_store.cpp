#include "card_data/nerf_store.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/atomic_write.hpp"
#include "base/data_dir.hpp"
#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "card_data/store.hpp"
#include "http/http_client.hpp"

namespace tarnwick::card_data {

const std::string_view kDefaultNerfManifestJson =
    "{\n"
    "  \"version\": \"1.0\",\n"
    "  \"last_updated\": \"2026-10-08T00:00:00Z\",\n"
    "  \"active_refunds\": []\n"
    "}";

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The synced list. `loaded` is false until the first use reads the file; a
// reset (tests only) clears it again.
struct SyncedManifest {
    std::shared_mutex lock;
    bool loaded = false;
    NerfManifest manifest;
};

SyncedManifest& synced() {
    static SyncedManifest* slot = new SyncedManifest();
    return *slot;
}

// One sync at a time: two overlapping ones (the hourly turn and the command)
// could otherwise store one download in the file and the other in memory.
std::mutex& sync_lock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

NerfManifest default_manifest() {
    auto parsed = parse_nerf_manifest(kDefaultNerfManifestJson);
    return parsed.ok() ? std::move(parsed).value() : NerfManifest{};
}

// The list that nerfed_cards.json holds; the default list when the file is
// missing, unreadable, not UTF-8 or does not read. It is not checked again:
// only a checked list was ever written there.
NerfManifest load_manifest_file() {
    auto bytes = read_file(nerf_manifest_path(), kMaxNerfManifestBytes);
    if (!bytes.ok() || !is_valid_utf8(bytes->data(), bytes->size())) return default_manifest();
    auto parsed = parse_nerf_manifest(strip_leading_byte_order_marks(*bytes));
    if (!parsed.ok()) return default_manifest();
    return std::move(parsed).value();
}

// Loads the list on first use. The file is read before the write lock is
// taken, so a slow disk never holds up readers of a list already loaded;
// should two first uses race, the first to take the lock wins.
void ensure_loaded() {
    SyncedManifest& slot = synced();
    {
        std::shared_lock read(slot.lock);
        if (slot.loaded) return;
    }
    NerfManifest from_file = load_manifest_file();
    std::unique_lock write(slot.lock);
    if (slot.loaded) return;
    slot.manifest = std::move(from_file);
    slot.loaded = true;
}

}  // namespace

std::filesystem::path nerf_manifest_path() { return data_dir() / std::string(kNerfManifestFileName); }

std::string_view strip_leading_byte_order_marks(std::string_view text) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

NerfManifest current_nerf_manifest() {
    // The card data's handle is taken and dropped before the list's lock.
    {
        auto data = current_card_data();
        if (data->nerfs) return *data->nerfs;
    }
    ensure_loaded();
    SyncedManifest& slot = synced();
    std::shared_lock read(slot.lock);
    return slot.manifest;
}

std::optional<NerfManifest> sync_nerf_manifest(std::string_view storage_base) {
    std::lock_guard one_at_a_time(sync_lock());
    http::FetchRequest request;
    request.url = std::string(storage_base) + std::string(kNerfManifestObject);
    request.timeout = kNerfManifestTimeout;
    request.max_body_bytes = kMaxNerfManifestBytes;
    auto body = http::http_get(request);
    if (!body.ok()) return std::nullopt;
    const std::string_view text = strip_leading_byte_order_marks(*body);
    auto parsed = parse_nerf_manifest(text);
    if (!parsed.ok()) return std::nullopt;
    if (!validate_nerf_manifest(*parsed).ok()) return std::nullopt;

    // The file first: the list in memory changes only once the new list is
    // safely on disk, so a restart finds what was last in force.
    const auto path = nerf_manifest_path();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    if (!write_file_atomically(path, text).ok()) return std::nullopt;

    ensure_loaded();
    SyncedManifest& slot = synced();
    {
        std::unique_lock write(slot.lock);
        slot.manifest = *parsed;
    }
    return std::move(parsed).value();
}

void reset_synced_nerf_manifest_for_test() {
    SyncedManifest& slot = synced();
    std::unique_lock write(slot.lock);
    slot.loaded = false;
    slot.manifest = NerfManifest{};
}

}  // namespace tarnwick::card_data
