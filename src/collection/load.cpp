/*
 * Runs the scanner helper, parses its reply and turns the copies it lists into cards and decks.
 * scan_collection holds a process-wide mutex for the whole scan, so scans run one after another.
 * It saves a non-empty result to the collection cache and returns it. On any failure, or when no
 * cards come back, it returns the cached collection (or empty lists) with the error text.
 * cards_from_scan can also be called on its own with HelperCard items.
 */
#include "collection/load.hpp"

#include <mutex>
#include <unordered_map>

#include "base/console.hpp"
#include "collection/cache.hpp"
#include "scanner_runner/authorize.hpp"
#include "scanner_runner/helper_runner.hpp"
#include "scanner_runner/replies.hpp"

namespace tarnwick::collection {
namespace {

// These are the helper's premium codes. An item with any other code adds to neither count (see
// cards_from_scan).
constexpr uint32_t kPremiumNormal = 0;
constexpr uint32_t kPremiumGolden = 1;

// The mutex is a function-local static, so it is built on first use and shared by every scan in
// the process.
std::mutex& collection_scan_lock() {
    static std::mutex lock;
    return lock;
}

struct Sums {
    uint32_t normal = 0;
    uint32_t golden = 0;
};

// The helper's reply, or the error text of the step that failed.
Result<ScanResult> run_scan() {
    auto helper = scanner_runner::find_scanner_helper();
    if (!helper)
        return make_error(std::string(scanner_runner::kScannerHelperName) + " helper binary not found");
    // TRY returns the runner's error text as this function's error. The helper gets an empty
    // argument list and the 60-second limit.
    std::string output = TRY(scanner_runner::run_scanner_helper(*helper, {}, kCollectionScanTimeoutSeconds));
    auto reply = scanner_runner::parse_mac_scanner_output(output);
    if (!reply.ok()) {
        // Only the first 4096 bytes of the raw output go into the error. substr takes the whole
        // output when it is shorter.
        std::string quoted = output.substr(0, kQuotedOutputBytes);
        return make_error("Failed to parse scanner output: " + reply.error() + " (raw: " + quoted + ")");
    }
    if (!reply->success)
        return make_error(
            scanner_runner::helper_error_text(reply->error_code, reply->error_message, "Unknown error"));
    if (reply->battle_tag) console_out("[MacScanner] Attached to account BattleTag: " + *reply->battle_tag);
    std::vector<HelperCard> items;
    items.reserve(reply->cards.size());
    for (const auto& item : reply->cards)
        items.push_back({item.card_id, item.premium, item.count, item.trial});
    ScanResult result;
    result.cards = cards_from_scan(items);
    for (auto& deck : reply->decks)
        result.decks.push_back(Deck{deck.id, deck.name, deck.card_ids, deck.main_deck_card_ids});
    return result;
}

}  // namespace

std::vector<Card> cards_from_scan(const std::vector<HelperCard>& items) {
    std::vector<std::string> order;
    std::unordered_map<std::string, Sums> sums;
    for (const HelperCard& item : items) {
        // Skips items with no id and items whose copies are all trial ones. The count <= trial
        // test also keeps the unsigned subtraction below from wrapping. Example: count 3 with
        // trial 1 gives 2 owned, while count 1 with trial 2 is skipped.
        if (item.card_id.empty() || item.count <= item.trial) continue;
        const uint32_t owned = item.count - item.trial;
        auto [it, inserted] = sums.try_emplace(item.card_id);
        // order records each id's first appearance, so the cards come out in the helper's order
        // rather than the map's.
        if (inserted) order.push_back(item.card_id);
        if (item.premium == kPremiumNormal)
            it->second.normal += owned;
        else if (item.premium == kPremiumGolden)
            it->second.golden += owned;
    }
    std::vector<Card> cards;
    for (const std::string& id : order) {
        const Sums& s = sums[id];
        // An id seen only with other premium codes sums to zero on both counts and is left out.
        if (s.normal != 0 || s.golden != 0) cards.push_back(build_collection_card(id, s.normal, s.golden));
    }
    return cards;
}

ScanResult scan_collection() {
    std::lock_guard scan_lock(collection_scan_lock());
    auto scanned = run_scan();
    std::string error;
    if (!scanned.ok()) {
        error = scanned.error();
        console_err("[CollectionScanner] macOS helper scan error: " + error);
    } else if (scanned->cards.empty()) {
        // An empty card list counts as a failure. It is never written to the cache, and the cached
        // collection is answered instead.
        error = "SCAN_FAILED";
    } else {
        console_out("[CollectionScanner] macOS helper successfully scanned " +
                    std::to_string(scanned->cards.size()) + " cards and " +
                    std::to_string(scanned->decks.size()) + " decks!");
        // A failed save does not fail the scan.
        (void)write_collection_cache(scanned->cards, scanned->decks);
        // write_collection_cache takes its vectors by value, so the call above copied them and the
        // scanned result can still be moved out.
        return std::move(*scanned);
    }
    // Both failures reach this point with the scan lock still held, so the cache is read before
    // another scan can write it.
    ScanResult fallback;
    if (auto cache = load_collection_cache()) {
        fallback.cards = std::move(cache->cards);
        fallback.decks = std::move(cache->decks);
    }
    fallback.error = std::move(error);
    return fallback;
}

Json scan_result_json(const ScanResult& result) {
    Json out = Json::object();
    out["cards"] = cards_json(result.cards);
    out["decks"] = decks_json(result.decks);
    // The error is null exactly when the scan succeeded.
    out["error"] = result.error ? Json(*result.error) : Json(nullptr);
    return out;
}

}  // namespace tarnwick::collection
