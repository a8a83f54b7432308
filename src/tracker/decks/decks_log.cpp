#include "tracker/decks/decks_log.hpp"

#include <fstream>
#include <sstream>

#include "base/utf8.hpp"

namespace tarnwick::tracker {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kHalfDayNanos = kSecondsPerDay / 2 * kNanosPerSecond;
constexpr int64_t kDayNanos = kSecondsPerDay * kNanosPerSecond;
constexpr int kMaxFractionDigits = 9;
constexpr int kHoursPerDay = 24;
constexpr int kMinutesPerHour = 60;

constexpr std::string_view kBlockStart = "Finding Game With Deck:";
constexpr std::string_view kBlockEnd = "Deck Contents Received:";
constexpr std::string_view kNamePrefix = "### ";
constexpr std::string_view kDeckIdPrefix = "# Deck ID: ";

// Length of the Unicode White_Space character at the start (or end) of the
// text, 0 when there is none.
size_t space_at_start(std::string_view t) {
    if (t.empty()) return 0;
    const auto c0 = static_cast<unsigned char>(t[0]);
    if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
    if (t.size() >= 2 && c0 == 0xC2 && (static_cast<unsigned char>(t[1]) == 0x85 || static_cast<unsigned char>(t[1]) == 0xA0))
        return 2;
    if (t.size() >= 3) {
        const auto c1 = static_cast<unsigned char>(t[1]), c2 = static_cast<unsigned char>(t[2]);
        if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                                     // U+1680
        if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;  // U+2000..
        if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                                     // U+205F
        if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                                     // U+3000
    }
    return 0;
}

size_t space_at_end(std::string_view t) {
    for (size_t length : {size_t{1}, size_t{2}, size_t{3}}) {
        if (t.size() < length) break;
        std::string_view tail = t.substr(t.size() - length);
        if (space_at_start(tail) == length) return length;
    }
    return 0;
}

std::string_view trim(std::string_view t) {
    for (size_t n = space_at_start(t); n != 0; n = space_at_start(t)) t.remove_prefix(n);
    for (size_t n = space_at_end(t); n != 0; n = space_at_end(t)) t.remove_suffix(n);
    return t;
}

bool parse_digits(std::string_view text, int64_t& out) {
    if (text.empty()) return false;
    out = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        out = out * 10 + (ch - '0');
    }
    return true;
}

int64_t total_nanoseconds(const LogTime& time) {
    return static_cast<int64_t>(time.seconds) * kNanosPerSecond + static_cast<int64_t>(time.nanos);
}

}  // namespace

std::optional<ActiveDeck> read_decks_log_text(std::string_view text, std::string_view game_start_time,
                                              const DbfIndex& dbf_index) {
    const std::optional<LogTime> start = parse_log_time(game_start_time);
    if (!start) return std::nullopt;

    bool in_block = false;
    std::string block_name;
    std::string block_deck_id;
    std::optional<ActiveDeck> found;

    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) break;  // a last line without its line end is not read
        std::string_view raw = text.substr(pos, end + 1 - pos);
        pos = end + 1;
        if (!is_valid_utf8(raw.data(), raw.size())) return std::nullopt;

        std::string_view line = trim(raw);
        const size_t space1 = line.find(' ');
        if (space1 == std::string_view::npos) return std::nullopt;
        const size_t space2 = line.find(' ', space1 + 1);
        if (space2 == std::string_view::npos) return std::nullopt;
        std::string_view stamp = line.substr(space1 + 1, space2 - space1 - 1);
        std::string_view message = trim(line.substr(space2 + 1));

        if (message == kBlockStart) {
            const std::optional<LogTime> block_time = parse_log_time(stamp);
            if (!block_time) return std::nullopt;
            int64_t delta = total_nanoseconds(*start) - total_nanoseconds(*block_time);
            if (delta < -kHalfDayNanos) delta += kDayNanos;
            else if (delta > kHalfDayNanos) delta -= kDayNanos;
            in_block = delta >= 0;
            if (in_block) {
                found.reset();
                block_name.clear();
                block_deck_id.clear();
            }
            continue;
        }
        if (message == kBlockEnd || !in_block) {
            in_block = false;
            continue;
        }
        if (message.starts_with(kNamePrefix)) {
            block_name = message.substr(kNamePrefix.size());
        } else if (message.starts_with(kDeckIdPrefix)) {
            block_deck_id = message.substr(kDeckIdPrefix.size());
        } else if (message.starts_with('#')) {
            continue;
        } else if (!block_name.empty() && !block_deck_id.empty()) {
            found.reset();
            if (std::optional<DecodedDeck> deck = decode_deck_code(message, dbf_index)) {
                ActiveDeck result;
                result.id = block_deck_id;
                result.name = block_name;
                result.hero = deck->hero;
                result.is_selected = true;
                for (auto& [card_id, copies] : deck->cards) result.cards.push_back({std::move(card_id), copies});
                found = std::move(result);
            }
            in_block = false;
        }
    }
    return found;
}

std::optional<ActiveDeck> read_decks_log(const std::filesystem::path& power_log_path, std::string_view game_start_time) {
    std::ifstream in(power_log_path.parent_path() / "Decks.log", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const std::shared_ptr<const card_data::CardDataState> data = card_data::current_card_data();
    return read_decks_log_text(buffer.str(), game_start_time, build_dbf_index(*data));
}

}  // namespace tarnwick::tracker
