/*
 * Finds in Decks.log the deck the player queued with for a game. Each complete line passes through
 * scan_line, which updates a DecksLogScan. A block-start line at, or within half a day before, the
 * game's start opens a block. Name and deck-id lines fill it, and the next plain message is
 * decoded as the deck code, closing the block. read_decks_log streams the file in chunks and
 * read_decks_log_text reads given text. Both give nothing at the first line that fails, and
 * otherwise give whatever the last qualifying block left.
 */
#include "tracker/decks/decks_log.hpp"

#include <cstdio>
#include <memory>

#include "base/utf8.hpp"

namespace tarnwick::tracker {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Twelve and twenty-four hours in nanoseconds, for comparing times of day across midnight.
constexpr int64_t kHalfDayNanos = kSecondsPerDay / 2 * kNanosPerSecond;
constexpr int64_t kDayNanos = kSecondsPerDay * kNanosPerSecond;

constexpr std::string_view kBlockStart = "Finding Game With Deck:";
constexpr std::string_view kBlockEnd = "Deck Contents Received:";
constexpr std::string_view kNamePrefix = "### ";
constexpr std::string_view kDeckIdPrefix = "# Deck ID: ";

// Length of the Unicode White_Space character at the start (or end) of the
// text, 0 when there is none.
size_t space_at_start(std::string_view t) {
    if (t.empty()) return 0;
    const auto c0 = static_cast<unsigned char>(t[0]);
    // Space, and the control characters tab through carriage return, are one-byte white space.
    if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
    if (t.size() >= 2 && c0 == 0xC2 &&
        (static_cast<unsigned char>(t[1]) == 0x85 || static_cast<unsigned char>(t[1]) == 0xA0))
        return 2;
    if (t.size() >= 3) {
        const auto c1 = static_cast<unsigned char>(t[1]), c2 = static_cast<unsigned char>(t[2]);
        if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
        if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
            return 3;                                          // U+2000..
        if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
        if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    }
    return 0;
}

size_t space_at_end(std::string_view t) {
    // Tries one-, two- and three-byte tails, so a multi-byte space at the end is found whatever
    // bytes precede it.
    for (size_t length : {size_t{1}, size_t{2}, size_t{3}}) {
        if (t.size() < length) break;
        std::string_view tail = t.substr(t.size() - length);
        if (space_at_start(tail) == length) return length;
    }
    return 0;
}

std::string_view trim(std::string_view t) {
    // Loops until no white space remains at either end, removing whole characters each time.
    for (size_t n = space_at_start(t); n != 0; n = space_at_start(t)) t.remove_prefix(n);
    for (size_t n = space_at_end(t); n != 0; n = space_at_end(t)) t.remove_suffix(n);
    return t;
}

int64_t total_nanoseconds(const LogTime& time) {
    // Both parts are widened first so the product and the sum are computed in 64 bits.
    return static_cast<int64_t>(time.seconds) * kNanosPerSecond + static_cast<int64_t>(time.nanos);
}

}  // namespace

namespace {

constexpr size_t kReadBufferBytes = 8192;

// The reader's state over one scan of the file.
struct DecksLogScan {
    LogTime start;
    // Held by reference, so the index must outlive the scan.
    const DbfIndex& dbf_index;
    bool in_block = false;
    std::string block_name;
    std::string block_deck_id;
    // Reset at each qualifying block start and at each code line, so only the last one decides.
    std::optional<ActiveDeck> found;
};

// One complete line, its line end included. False when the line abandons the
// whole scan: bytes that are not UTF-8, fewer than two spaces, or a block
// start whose time stamp does not read.
bool scan_line(DecksLogScan& scan, std::string_view raw) {
    if (!is_valid_utf8(raw.data(), raw.size())) return false;
    std::string_view line = trim(raw);
    const size_t space1 = line.find(' ');
    if (space1 == std::string_view::npos) return false;
    const size_t space2 = line.find(' ', space1 + 1);
    if (space2 == std::string_view::npos) return false;
    // The time stamp is the second space-separated field; the message is everything after it,
    // trimmed again.
    std::string_view stamp = line.substr(space1 + 1, space2 - space1 - 1);
    std::string_view message = trim(line.substr(space2 + 1));

    if (message == kBlockStart) {
        const std::optional<LogTime> block_time = parse_log_time(stamp);
        if (!block_time) return false;
        // The block counts when it began at the game's start or up to half a
        // day before it, across midnight if need be.
        int64_t delta = total_nanoseconds(scan.start) - total_nanoseconds(*block_time);
        if (delta < -kHalfDayNanos)
            delta += kDayNanos;
        else if (delta > kHalfDayNanos)
            delta -= kDayNanos;
        scan.in_block = delta >= 0;
        if (scan.in_block) {
            scan.found.reset();
            scan.block_name.clear();
            scan.block_deck_id.clear();
        }
        return true;
    }
    // The end marker closes a block, and any line outside a block is ignored.
    if (message == kBlockEnd || !scan.in_block) {
        scan.in_block = false;
        return true;
    }
    if (message.starts_with(kNamePrefix)) {
        scan.block_name = message.substr(kNamePrefix.size());
    } else if (message.starts_with(kDeckIdPrefix)) {
        scan.block_deck_id = message.substr(kDeckIdPrefix.size());
    } else if (message.starts_with('#')) {
        return true;
    } else if (!scan.block_name.empty() && !scan.block_deck_id.empty()) {
        scan.found.reset();
        if (std::optional<DecodedDeck> deck = decode_deck_code(message, scan.dbf_index)) {
            ActiveDeck result;
            result.id = scan.block_deck_id;
            result.name = scan.block_name;
            result.hero = deck->hero;
            result.is_selected = true;
            for (auto& [card_id, copies] : deck->cards) result.cards.push_back({std::move(card_id), copies});
            scan.found = std::move(result);
        }
        scan.in_block = false;
    }
    return true;
}

}  // namespace

std::optional<ActiveDeck> read_decks_log_text(std::string_view text, std::string_view game_start_time,
                                              const DbfIndex& dbf_index) {
    const std::optional<LogTime> start = parse_log_time(game_start_time);
    if (!start) return std::nullopt;
    DecksLogScan scan{*start, dbf_index};
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) break;  // a last line without its line end is not read
        if (!scan_line(scan, text.substr(pos, end + 1 - pos))) return std::nullopt;
        pos = end + 1;
    }
    return std::move(scan.found);
}

std::optional<ActiveDeck> read_decks_log(const std::filesystem::path& power_log_path,
                                         std::string_view game_start_time) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::fopen((power_log_path.parent_path() / "Decks.log").c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    const DbfIndex dbf_index = build_dbf_index(*card_data::current_card_data());
    const std::optional<LogTime> start = parse_log_time(game_start_time);
    if (!start) return std::nullopt;

    // One read buffer and one reused line buffer; a last line without its
    // line end is not looked at.
    DecksLogScan scan{*start, dbf_index};
    char buffer[kReadBufferBytes];
    std::string line;
    for (;;) {
        // A short read means end of file or an error; ferror below tells them apart.
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        std::string_view chunk(buffer, got);
        while (!chunk.empty()) {
            const size_t end = chunk.find('\n');
            if (end == std::string_view::npos) {
                // A partial line carries over to the next chunk, so lines longer than the buffer
                // still arrive whole.
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, end + 1));
            chunk.remove_prefix(end + 1);
            if (!scan_line(scan, line)) return std::nullopt;
            line.clear();
        }
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return std::nullopt;
    return std::move(scan.found);
}

}  // namespace tarnwick::tracker
