/*
 * Holds the two process-wide sets of uncraftable ids as one immutable Sets behind a shared
 * pointer, loaded on first use from the cached file or else the built-in list, and swapped whole
 * on a refresh. Single-id queries combine the sets with the flags of the card data in force.
 * uncraftable_view gathers both sources into one table of flags per id, cached against the exact
 * pair of sets and card data it came from. The sync fetches the remote MD5, compares it with the
 * local digest, and only on a difference downloads, verifies, saves and applies the new list.
 */
#include "collection/uncraftable.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/atomic_write.hpp"
#include "base/console.hpp"
#include "base/data_dir.hpp"
#include "base/digest.hpp"
#include "base/file_read.hpp"
#include "base/utf8.hpp"
#include "card_data/store.hpp"
#include "http/http_client.hpp"
#include "json/reader.hpp"

namespace tarnwick::collection {

// The cached list is what the sync downloaded, under its own download cap.
constexpr size_t kMaxUncraftableCacheBytes = 16 * 1024 * 1024;
namespace {

namespace fs = std::filesystem;
namespace od = simdjson::ondemand;

// Applies to each request on its own, so a sync makes at most two requests of up to four seconds
// each.
constexpr std::chrono::milliseconds kRequestTimeout{4'000};
constexpr std::string_view kMd5Object = "/tarnwick/metadata/uncraftable_cards.json.md5";
constexpr std::string_view kJsonObject = "/tarnwick/metadata/uncraftable_cards.json";
// The UTF-8 byte order mark, which the JSON reader is given text without.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Neither object is ever near this size; a bigger answer is not read.
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct Sets {
    std::unordered_set<std::string> normal;
    std::unordered_set<std::string> golden;
};

// The lock guards only the pointer: readers copy the shared_ptr under a shared lock and then read
// the Sets without any lock, since a Sets is never changed once shared.
struct Dataset {
    std::shared_mutex lock;
    std::shared_ptr<const Sets> sets;
};

// Repeated ids in a list collapse into one set entry.
Sets sets_from(const UncraftableLists& lists) {
    return Sets{{lists.normal.begin(), lists.normal.end()}, {lists.golden.begin(), lists.golden.end()}};
}

// Removes every leading mark, so text starting with two marks loses both.
std::string_view strip_byte_order_marks(std::string_view text) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

// The start-up load: a usable cache file, else the built-in list.
std::shared_ptr<const Sets> load_sets() {
    // The cache counts only when it is readable within the size cap, valid UTF-8, parses, and
    // names at least one id; otherwise the built-in list is used, and if even that fails the sets
    // are empty, leaving only the card data's flags.
    if (auto bytes = read_file(uncraftable_cache_path(), kMaxUncraftableCacheBytes);
        bytes.ok() && is_valid_utf8(bytes->data(), bytes->size())) {
        auto lists = read_uncraftable_json(strip_byte_order_marks(*bytes));
        if (lists.ok() && (!lists->normal.empty() || !lists->golden.empty()))
            return std::make_shared<const Sets>(sets_from(*lists));
    }
    auto builtin = read_uncraftable_json(builtin_uncraftable_json());
    if (!builtin.ok()) {
        console_err("Failed to parse built-in uncraftable_cards.json: " + builtin.error());
        return std::make_shared<const Sets>();
    }
    return std::make_shared<const Sets>(sets_from(*builtin));
}

// The load runs once, under the write lock; after reset_uncraftable_dataset_for_test clears the
// pointer, current_sets does the reload instead.
Dataset& dataset() {
    static Dataset instance;
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_lock lock(instance.lock);
        if (!instance.sets) instance.sets = load_sets();
    });
    return instance;
}

// The pointer is null only after a test reset; the shared lock is dropped for a write lock, and
// the null check is repeated because another thread may have loaded the sets in between.
std::shared_ptr<const Sets> current_sets() {
    Dataset& d = dataset();
    std::shared_lock lock(d.lock);
    if (!d.sets) {
        lock.unlock();
        std::unique_lock write(d.lock);
        if (!d.sets) d.sets = load_sets();
        return d.sets;
    }
    return d.sets;
}

enum class Kind { Normal, Golden };

// Set membership is tested first; otherwise the card record for exactly this id decides, where
// free or never_craftable make both kinds uncraftable and the kind's own flag covers just that
// kind.
bool is_uncraftable_in(const Sets& sets, const card_data::CardDataState& data, const std::string& card_id,
                       Kind kind) {
    const auto& set = kind == Kind::Normal ? sets.normal : sets.golden;
    if (set.find(card_id) != set.end()) return true;
    auto found = data.metadata->find(card_id);
    if (found == data.metadata->end()) return false;
    const card_db::RawCardMeta& meta = found->second;
    return meta.free || meta.never_craftable ||
           (kind == Kind::Normal ? meta.normal_uncraftable : meta.golden_uncraftable);
}

bool is_uncraftable(std::string_view card_id, Kind kind) {
    // The id is copied into a std::string because the sets are looked up by std::string.
    return is_uncraftable_in(*current_sets(), *card_data::current_card_data(), std::string(card_id), kind);
}

// Which copies of an id are uncraftable, by the sets and the card record
// together, for every id that has one: the answers is_uncraftable_in gives,
// gathered.
constexpr uint8_t kNormalFlag = 1;
constexpr uint8_t kGoldenFlag = 2;

// A transparent hash and std::equal_to<> let flags_of find a string_view key without building a
// std::string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using FlagTable = std::unordered_map<std::string, uint8_t, TextHash, std::equal_to<>>;

// Holds only ids with some flag, each source ORed in: an id in the normal set whose record has
// golden_uncraftable gets kNormalFlag | kGoldenFlag, that is 3.
FlagTable flag_table(const Sets& sets, const card_data::CardDataState& data) {
    FlagTable table;
    for (const std::string& id : sets.normal) table[id] |= kNormalFlag;
    for (const std::string& id : sets.golden) table[id] |= kGoldenFlag;
    for (const auto& [id, meta] : *data.metadata) {
        uint8_t flags = 0;
        if (meta.free || meta.never_craftable || meta.normal_uncraftable) flags |= kNormalFlag;
        if (meta.free || meta.never_craftable || meta.golden_uncraftable) flags |= kGoldenFlag;
        if (flags != 0) table[id] |= flags;
    }
    return table;
}

// An id absent from the table has neither flag.
uint8_t flags_of(const FlagTable& table, std::string_view card_id) {
    auto found = table.find(card_id);
    return found == table.end() ? 0 : found->second;
}

// The table of the sets and card data it was last gathered from; a new set
// or new card data (each replaced whole) gathers it again.
struct FlagCache {
    // Weak pointers keep the cache from holding old sets or card data alive; once either is freed,
    // lock() gives null, which never equals the current pointer, so the table is gathered again.
    std::mutex lock;
    std::weak_ptr<const Sets> sets;
    std::weak_ptr<const card_data::CardDataState> card_data;
    std::shared_ptr<const FlagTable> flags;
};

FlagCache& flag_cache() {
    static FlagCache instance;
    return instance;
}

// ---------------------------------------------------------------------------
// HTTP

struct Response {
    long status = 0;
    std::string body;  // read only for a 2xx answer
};

// One GET that answers whatever status the server gave: the sync tells a
// missing object (404) from other failures. Redirects are not followed.
Result<Response> get(const std::string& url) {
    Response response;
    http::FetchRequest request;
    request.url = url;
    request.timeout = kRequestTimeout;
    request.max_body_bytes = kMaxBodyBytes;
    request.follow_redirects = false;
    http::StreamSink sink;
    // The status is recorded from the head before any chunk arrives; chunks of a non-2xx answer
    // are dropped, so such a response keeps an empty body.
    sink.on_head = [&](const http::ResponseHead& head) -> Result<void> {
        response.status = head.status;
        return success();
    };
    sink.on_chunk = [&](std::string_view chunk) -> Result<void> {
        if (response.status >= 200 && response.status <= 299) response.body.append(chunk);
        return success();
    };
    TRY(http::http_get_streamed(request, sink));
    return response;
}

// A known code gets its phrase, e.g. "404 Not Found"; any other, such as 418, gives "418 <unknown
// status code>".
std::string status_text(long status) {
    static const std::pair<long, const char*> kPhrases[] = {{200, "OK"},
                                                            {204, "No Content"},
                                                            {301, "Moved Permanently"},
                                                            {302, "Found"},
                                                            {304, "Not Modified"},
                                                            {307, "Temporary Redirect"},
                                                            {308, "Permanent Redirect"},
                                                            {400, "Bad Request"},
                                                            {401, "Unauthorized"},
                                                            {403, "Forbidden"},
                                                            {404, "Not Found"},
                                                            {405, "Method Not Allowed"},
                                                            {408, "Request Timeout"},
                                                            {410, "Gone"},
                                                            {429, "Too Many Requests"},
                                                            {500, "Internal Server Error"},
                                                            {501, "Not Implemented"},
                                                            {502, "Bad Gateway"},
                                                            {503, "Service Unavailable"},
                                                            {504, "Gateway Timeout"}};
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return std::to_string(status) + " " + phrase;
    return std::to_string(status) + " <unknown status code>";
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The MD5 object's text, say a digest in capitals ending in a newline, becomes lowercase without
// the surrounding whitespace before it is compared with the local digest; all-whitespace text
// becomes empty.
std::string lower_trimmed(std::string text) {
    const char* space = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool is_normal_uncraftable(std::string_view card_id) { return is_uncraftable(card_id, Kind::Normal); }
bool is_golden_uncraftable(std::string_view card_id) { return is_uncraftable(card_id, Kind::Golden); }

// The current pointers are taken before the cache lock, and the returned view holds its own
// reference to the table, so it stays usable after a later rebuild replaces the cached one.
UncraftableView uncraftable_view() {
    std::shared_ptr<const Sets> sets = current_sets();
    std::shared_ptr<const card_data::CardDataState> data = card_data::current_card_data();
    FlagCache& cache = flag_cache();
    std::lock_guard guard(cache.lock);
    if (!cache.flags || cache.sets.lock() != sets || cache.card_data.lock() != data) {
        cache.flags = std::make_shared<const FlagTable>(flag_table(*sets, *data));
        cache.sets = sets;
        cache.card_data = data;
    }
    return UncraftableView{cache.flags};
}

// flags must come from uncraftable_view, which always stores a FlagTable there.
bool UncraftableView::normal(std::string_view card_id) const {
    return (flags_of(*static_cast<const FlagTable*>(flags.get()), card_id) & kNormalFlag) != 0;
}

bool UncraftableView::golden(std::string_view card_id) const {
    return (flags_of(*static_cast<const FlagTable*>(flags.get()), card_id) & kGoldenFlag) != 0;
}

bool in_normal_uncraftable_set(std::string_view card_id) {
    auto sets = current_sets();
    return sets->normal.find(std::string(card_id)) != sets->normal.end();
}

// Index 0 of the record fills normal and index 1 fills golden, from either the object form or the
// two-element array form.
Result<UncraftableLists> read_uncraftable_json(std::string_view text) {
    static constexpr json::FieldSpec kFields[] = {{"normal_uncraftable", false},
                                                  {"golden_uncraftable", false}};
    return json::read_json_document<UncraftableLists>(
        text, "struct UncraftableJson", [](od::value value, std::string_view json) {
            return json::read_record<UncraftableLists>(
                value, json, "UncraftableJson", kFields,
                [](unsigned index, od::value field, std::string_view j,
                   UncraftableLists& lists) -> Result<void> {
                    (index == 0 ? lists.normal : lists.golden) = TRY(json::read_json_string_list(field, j));
                    return success();
                },
                json::ArrayForm::Accepted);
        });
}

// The new Sets is built before the write lock is taken, so the lock is held only for the swap;
// readers still holding the old pointer keep the old sets until they release it.
void replace_uncraftable_dataset(std::unordered_set<std::string> normal,
                                 std::unordered_set<std::string> golden) {
    Dataset& d = dataset();
    auto fresh = std::make_shared<const Sets>(Sets{std::move(normal), std::move(golden)});
    std::unique_lock lock(d.lock);
    d.sets = std::move(fresh);
}

fs::path uncraftable_cache_path() { return data_dir() / "uncraftable_cards.json"; }
fs::path uncraftable_md5_path() { return data_dir() / "uncraftable_cards.json.md5"; }

// The local digest is that of the cache file when it can be read, else of the built-in text.
// Network failure, 404, another non-2xx status, an empty digest or an equal one all give false,
// not an error; from the download on, every failure is an error and the sets in force stay as they
// were.
Result<bool> sync_uncraftable_dataset(std::string_view storage_base) {
    auto local_bytes = read_file(uncraftable_cache_path(), kMaxUncraftableCacheBytes);
    const std::string local_md5 =
        local_bytes.ok() ? md5_hex(*local_bytes) : md5_hex(builtin_uncraftable_json());

    auto md5_response = get(std::string(storage_base) + std::string(kMd5Object));
    if (!md5_response.ok()) {
        console_out("[UncraftableSync] Unable to fetch remote MD5 (offline or timeout): " +
                    md5_response.error());
        return false;
    }
    if (md5_response->status == 404) {
        console_out(
            "[UncraftableSync] Remote metadata not deployed to R2 yet; using built-in offline dataset.");
        return false;
    }
    if (!is_success(md5_response->status)) {
        console_out("[UncraftableSync] Remote MD5 returned status: " + status_text(md5_response->status));
        return false;
    }
    const std::string remote_md5 = lower_trimmed(md5_response->body);
    if (remote_md5.empty()) return false;
    if (remote_md5 == local_md5) {
        console_out("[UncraftableSync] Local dataset is already up-to-date with R2 (MD5: " + local_md5 + ")");
        return false;
    }
    console_out("[UncraftableSync] Dataset update detected! Local: " + local_md5 + ", Remote: " + remote_md5 +
                ". Downloading...");
    auto download = get(std::string(storage_base) + std::string(kJsonObject));
    if (!download.ok()) return make_error("Failed to download remote json: " + download.error());
    if (!is_success(download->status))
        return make_error("Remote json returned status: " + status_text(download->status));
    const std::string& bytes = download->body;
    const std::string computed = md5_hex(bytes);
    // The downloaded bytes must match the digest just fetched before they are read.
    if (computed != remote_md5)
        return make_error("MD5 mismatch: expected " + remote_md5 + ", got " + computed);
    if (!is_valid_utf8(bytes.data(), bytes.size()))
        return make_error("Invalid UTF-8 in downloaded uncraftable json: invalid utf-8 sequence");
    auto lists = read_uncraftable_json(strip_byte_order_marks(bytes));
    if (!lists.ok()) return make_error("Failed to parse downloaded json: " + lists.error());
    if (lists->normal.empty() && lists->golden.empty())
        return make_error("Downloaded dataset contains no cards");
    // The list is saved before it is applied, so a failed save leaves the running sets untouched;
    // the digest file is written afterwards and its failure does not stop the update.
    if (auto saved = write_file_atomically(uncraftable_cache_path(), bytes); !saved.ok())
        return make_error("Failed to save cache file: " + saved.error());
    (void)write_file_atomically(uncraftable_md5_path(), computed);
    // The counts are of the downloaded list entries, taken before sets_from merges repeated ids.
    const size_t normals = lists->normal.size();
    const size_t goldens = lists->golden.size();
    Sets sets = sets_from(*lists);
    replace_uncraftable_dataset(std::move(sets.normal), std::move(sets.golden));
    console_out("[UncraftableSync] Hot-update applied successfully! " + std::to_string(normals) +
                " normals, " + std::to_string(goldens) + " goldens (MD5: " + computed + ")");
    return true;
}

// Errors go to the error console, a refresh gets a line on the output console, and a false result
// prints nothing more here.
void uncraftable_sync_thread(std::string storage_base) {
    auto result = sync_uncraftable_dataset(storage_base);
    if (!result.ok()) {
        console_err("[UncraftableSync] Background sync check encountered error: " + result.error());
        return;
    }
    if (*result) console_out("[UncraftableSync] Uncraftable cards dataset was refreshed from R2.");
}

// Clears the sets under the write lock; the next query loads them again through current_sets.
void reset_uncraftable_dataset_for_test() {
    Dataset& d = dataset();
    std::unique_lock lock(d.lock);
    d.sets.reset();
}

}  // namespace tarnwick::collection
