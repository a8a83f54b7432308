/*
 * Builds the game's state from a JSON document whose path comes from TARNWICK_GAME_MEMORY and
 * serves it through GameReader's getters. refresh stats the file and parses it again only when its
 * identity, size or timestamps changed, publishing each parse as a new shared GameMemory. Parsing
 * is lenient: a missing, null or wrongly typed member reads as its kind's empty value or leaves
 * the optional unset, and text that is not a JSON object gives an empty GameMemory. Each getter
 * first sleeps for the delay the document gives its call, then answers nothing unless the document
 * marks the reader attached.
 */
#include "scanner/game_reader.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

namespace scanner {
namespace {

using Json = nlohmann::ordered_json;

// The largest document read; anything longer is treated as no document.
constexpr off_t kMaxDocumentBytes = 256 * 1024 * 1024;

// A value read through its integer value: integers as they are (an unsigned
// one above the signed range keeps its bits, as a 64-bit read would),
// floating-point numbers truncated and clamped, anything else 0.
int64_t integer_of(const Json& value) {
    if (value.is_number_integer()) {
        // For example 18446744073709551615 reads as -1.
        if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isnan(d)) return 0;
        // The bound is 2^63. Anything at or past it clamps instead of reaching a cast whose result
        // would not fit, e.g. 1e19 gives INT64_MAX.
        if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
        // Truncation is toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(d);
    }
    return 0;
}

// Null counts as missing, so "key": null and an absent key read alike. A non-object record also
// yields nullptr, which lets callers pass any value without checking its kind first.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Fields inside a present record: missing or of another kind read as the
// kind's empty value.
std::string text_field(const Json& record, const char* key) {
    const Json* v = member(record, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}
int64_t integer_field(const Json& record, const char* key) {
    const Json* v = member(record, key);
    return v ? integer_of(*v) : 0;
}
bool bool_field(const Json& record, const char* key) {
    const Json* v = member(record, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Unlike integer_field, a missing or non-numeric value stays unset instead of becoming 0, so
// absent and zero stay distinct for the selection fields.
std::optional<int64_t> optional_integer(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v || !v->is_number()) return std::nullopt;
    return integer_of(*v);
}

MirrorCard read_card(const Json& value) {
    return MirrorCard{text_field(value, "cardId"), integer_field(value, "count"),
                      integer_field(value, "premium"), integer_field(value, "trial")};
}

std::vector<MirrorCard> read_cards(const Json* list) {
    std::vector<MirrorCard> cards;
    // Non-object items are skipped, not read as blank cards.
    if (!list || !list->is_array()) return cards;
    cards.reserve(list->size());
    for (const Json& item : *list)
        if (item.is_object()) cards.push_back(read_card(item));
    return cards;
}

MirrorDeck read_deck(const Json& value) {
    MirrorDeck deck;
    deck.id = integer_field(value, "id");
    deck.name = text_field(value, "name");
    deck.hero = text_field(value, "hero");
    deck.cards = read_cards(member(value, "cards"));
    // Sideboards keep their owner keys in document order; an owner whose value is not an array
    // gets an empty card list.
    if (const Json* sideboards = member(value, "sideboards"); sideboards && sideboards->is_object())
        for (const auto& [owner, cards] : sideboards->items())
            deck.sideboards.emplace_back(owner, read_cards(&cards));
    deck.type = integer_field(value, "type");
    deck.format_type = integer_field(value, "formatType");
    return deck;
}

std::vector<MirrorDeck> read_decks(const Json* list) {
    std::vector<MirrorDeck> decks;
    if (!list || !list->is_array()) return decks;
    decks.reserve(list->size());
    for (const Json& item : *list)
        if (item.is_object()) decks.push_back(read_deck(item));
    return decks;
}

std::optional<MirrorDeck> optional_deck(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v || !v->is_object()) return std::nullopt;
    return read_deck(*v);
}

// A deck id written as a key of "decksFiltered": decimal digits with an
// optional sign, nothing else.
std::optional<int64_t> deck_id_key(const std::string& key) {
    if (key.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // errno is cleared first because strtoll sets it only on failure, so ERANGE rejects ids
    // outside the long long range. end must reach the last character, so "12x" is refused while
    // "-5" gives -5.
    long long value = std::strtoll(key.c_str(), &end, 10);
    if (errno != 0 || end != key.c_str() + key.size()) return std::nullopt;
    return static_cast<int64_t>(value);
}

SystemSettings read_system(const Json& document) {
    SystemSettings system;
    const Json* block = member(document, "system");
    if (!block) return system;
    if (const Json* auth = member(*block, "auth")) {
        system.create_status = static_cast<int32_t>(integer_field(*auth, "create_status"));
        system.interactive_status = static_cast<int32_t>(integer_field(*auth, "interactive_status"));
        system.silent_status = static_cast<int32_t>(integer_field(*auth, "silent_status"));
        // A negative delay_ms is clamped to no delay; the three statuses are narrowed to 32 bits.
        system.auth_delay = std::chrono::milliseconds(std::max<int64_t>(0, integer_field(*auth, "delay_ms")));
    }
    // Only a boolean changes this field; any other value leaves its default.
    if (const Json* front = member(*block, "frontmost_is_game"); front && front->is_boolean())
        system.frontmost_is_game = front->get<bool>();
    return system;
}

void read_memory(const Json& memory, GameMemory& out) {
    if (const Json* tag = member(memory, "battleTag"); tag && tag->is_string())
        out.battle_tag = tag->get<std::string>();
    if (const Json* account = member(memory, "accountId"); account && account->is_object())
        out.account_id = MirrorAccountId{integer_field(*account, "hi"), integer_field(*account, "lo")};
    if (const Json* collection = member(memory, "collection"); collection && collection->is_object())
        out.collection = read_cards(member(*collection, "cards"));
    out.decks = read_decks(member(memory, "decks"));
    if (const Json* filtered = member(memory, "decksFiltered"); filtered && filtered->is_object()) {
        // The map is made even for an empty object. A document with "decksFiltered": {} therefore
        // gives an empty answer for every id, while one without it falls back to searching decks.
        // Keys that are not ids are dropped; "7" and "07" both give 7, and the later one in the
        // document wins.
        out.decks_filtered.emplace();
        for (const auto& [key, decks] : filtered->items())
            if (auto id = deck_id_key(key)) (*out.decks_filtered)[*id] = read_decks(&decks);
    }
    out.edited_deck = optional_deck(memory, "editedDeck");
    if (const Json* arena = member(memory, "arenaDeck"); arena && arena->is_object())
        out.arena_deck = MirrorArenaDeck{optional_deck(*arena, "deck")};
    out.selected_deck = optional_integer(memory, "selectedDeck");
    out.deck_picker_selected_deck = optional_integer(memory, "deckPickerSelectedDeck");
    out.selected_deck_in_menu = optional_integer(memory, "selectedDeckInMenu");
    out.game_type = optional_integer(memory, "gameType");
    if (const Json* picker = member(memory, "deckPickerState"); picker && picker->is_object())
        out.deck_picker_state = MirrorDeckPickerState{optional_integer(*picker, "selectedDeck"),
                                                      integer_field(*picker, "visualsFormatType")};
    if (const Json* page = member(memory, "deckPickerDecksOnPage"); page && page->is_array()) {
        // An empty array is kept as an empty list, so it stays distinct from an absent member.
        out.deck_picker_decks_on_page.emplace();
        for (const Json& box : *page)
            if (box.is_object())
                out.deck_picker_decks_on_page->push_back(
                    {bool_field(box, "isSelected"), integer_field(box, "deckId")});
    }
    if (const Json* scene = member(memory, "sceneMgrState"); scene && scene->is_object())
        out.scene_mgr_state =
            MirrorSceneMgrState{integer_field(*scene, "mode"), bool_field(*scene, "transitioning")};
    if (const Json* big = member(memory, "bigCardState"); big && big->is_object())
        out.big_card_state =
            MirrorBigCardState{text_field(*big, "cardId"), integer_field(*big, "zonePosition"),
                               integer_field(*big, "zoneSize"), bool_field(*big, "isHand")};
}

// Only a regular file is read. The open never waits: a FIFO put at the path
// would otherwise hold the helper until a writer came.
bool read_whole_file(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    // The checks run on the opened descriptor, so they describe the file actually read rather than
    // whatever the path names later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDocumentBytes) {
        ::close(fd);
        return false;
    }
    out.clear();
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of failing the document.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        // The size is checked again while reading because the file can grow after fstat.
        if (static_cast<off_t>(out.size()) > kMaxDocumentBytes) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Turns a timespec into one nanosecond count, so two stamps compare with a single ==.
int64_t nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Holds up the call as long as the document says the game's memory read
// takes.
void delay(const GameMemory& memory, std::string_view call) {
    auto it = memory.delays.find(call);
    if (it != memory.delays.end() && it->second.count() > 0) std::this_thread::sleep_for(it->second);
}

}  // namespace

GameMemory parse_game_memory(std::string_view text) {
    GameMemory memory;
    // With exceptions off, malformed text yields a discarded value, which is not an object, so an
    // empty GameMemory comes back.
    Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return memory;
    memory.system = read_system(document);
    // attached stays false when the reader block or its flag is missing, and then every getter
    // answers nothing.
    if (const Json* reader = member(document, "reader")) {
        memory.attached = bool_field(*reader, "attached");
        if (const Json* delays = member(*reader, "delay_ms"); delays && delays->is_object())
            for (const auto& [call, ms] : delays->items())
                memory.delays[call] = std::chrono::milliseconds(std::max<int64_t>(0, integer_of(ms)));
    }
    if (const Json* game = member(document, "memory")) read_memory(*game, memory);
    return memory;
}

GameMemorySource game_memory_source_from_environment() {
    GameMemorySource source;
    // Without the variable the path stays empty, and refresh leaves memory as the source was
    // built.
    if (const char* path = ::secure_getenv("TARNWICK_GAME_MEMORY")) source.path = path;
    refresh(source);
    return source;
}

void refresh(GameMemorySource& source) {
    if (source.path.empty()) return;
    struct stat st {};
    // When a file that was read disappears, memory becomes empty once and the stamp is cleared, so
    // the file is read again when it reappears. When no stamp was held, memory is left as it is.
    if (::stat(source.path.c_str(), &st) != 0) {
        if (source.have_stamp) source.memory = std::make_shared<GameMemory>();
        source.have_stamp = false;
        return;
    }
    // The same device, inode, size, change time and modification time are taken to mean the same
    // content, so the previous parse is kept.
    if (source.have_stamp && st.st_dev == source.device && st.st_ino == source.inode &&
        st.st_size == source.size && nanoseconds(st.st_ctim) == source.change_ns &&
        nanoseconds(st.st_mtim) == source.modify_ns)
        return;
    std::string text;
    // An unreadable file still records its stamp with an empty GameMemory, so it is not read again
    // until the stamp changes. A new object replaces the old instead of editing it, so any holder
    // of the previous pointer keeps its snapshot.
    source.memory = std::make_shared<GameMemory>(read_whole_file(source.path, text) ? parse_game_memory(text)
                                                                                    : GameMemory{});
    source.have_stamp = true;
    source.device = st.st_dev;
    source.inode = st.st_ino;
    source.size = st.st_size;
    source.change_ns = nanoseconds(st.st_ctim);
    source.modify_ns = nanoseconds(st.st_mtim);
}

std::optional<std::string> GameReader::getBattleTag() const {
    // The delay applies before the attached check, so a detached reader still takes the configured
    // time.
    delay(memory(), "getBattleTag");
    if (!memory().attached) return std::nullopt;
    return memory().battle_tag;
}

std::optional<MirrorAccountId> GameReader::getAccountId() const {
    delay(memory(), "getAccountId");
    if (!memory().attached) return std::nullopt;
    return memory().account_id;
}

std::optional<std::vector<MirrorCard>> GameReader::getCollection() const {
    delay(memory(), "getCollection");
    if (!memory().attached) return std::nullopt;
    return memory().collection;
}

std::vector<MirrorDeck> GameReader::getDecks() const {
    delay(memory(), "getDecks");
    if (!memory().attached) return {};
    return memory().decks;
}

std::vector<MirrorDeck> GameReader::getDecksFiltered(int64_t deck_id) const {
    delay(memory(), "getDecksFiltered");
    if (!memory().attached) return {};
    // When decks_filtered is present, the answer is exactly its entry for deck_id, empty when that
    // id is missing. Only without the map are the decks searched for the id.
    if (memory().decks_filtered) {
        auto it = memory().decks_filtered->find(deck_id);
        return it == memory().decks_filtered->end() ? std::vector<MirrorDeck>{} : it->second;
    }
    std::vector<MirrorDeck> found;
    for (const MirrorDeck& deck : memory().decks)
        if (deck.id == deck_id) found.push_back(deck);
    return found;
}

std::optional<MirrorDeck> GameReader::getEditedDeck() const {
    delay(memory(), "getEditedDeck");
    if (!memory().attached) return std::nullopt;
    return memory().edited_deck;
}

std::optional<MirrorArenaDeck> GameReader::getArenaDeck() const {
    delay(memory(), "getArenaDeck");
    if (!memory().attached) return std::nullopt;
    return memory().arena_deck;
}

std::optional<int64_t> GameReader::getSelectedDeck() const {
    delay(memory(), "getSelectedDeck");
    if (!memory().attached) return std::nullopt;
    return memory().selected_deck;
}

std::optional<int64_t> GameReader::getDeckPickerSelectedDeck() const {
    delay(memory(), "getDeckPickerSelectedDeck");
    if (!memory().attached) return std::nullopt;
    return memory().deck_picker_selected_deck;
}

std::optional<int64_t> GameReader::getSelectedDeckInMenu() const {
    delay(memory(), "getSelectedDeckInMenu");
    if (!memory().attached) return std::nullopt;
    return memory().selected_deck_in_menu;
}

std::optional<int64_t> GameReader::getGameType() const {
    delay(memory(), "getGameType");
    if (!memory().attached) return std::nullopt;
    return memory().game_type;
}

std::optional<MirrorDeckPickerState> GameReader::getDeckPickerState() const {
    delay(memory(), "getDeckPickerState");
    if (!memory().attached) return std::nullopt;
    return memory().deck_picker_state;
}

std::optional<std::vector<MirrorDeckBoxVisual>> GameReader::getDeckPickerDecksOnPage() const {
    delay(memory(), "getDeckPickerDecksOnPage");
    if (!memory().attached) return std::nullopt;
    return memory().deck_picker_decks_on_page;
}

std::optional<MirrorSceneMgrState> GameReader::getSceneMgrState() const {
    delay(memory(), "getSceneMgrState");
    if (!memory().attached) return std::nullopt;
    return memory().scene_mgr_state;
}

std::optional<MirrorBigCardState> GameReader::getBigCardState() const {
    delay(memory(), "getBigCardState");
    if (!memory().attached) return std::nullopt;
    return memory().big_card_state;
}

std::optional<MirrorDeck> GameReader::findDeck(int64_t deck_id) const {
    // Uses getDecks's delay entry, and returns the first deck with the id when several share it.
    delay(memory(), "getDecks");
    if (!memory().attached) return std::nullopt;
    for (const MirrorDeck& deck : memory().decks)
        if (deck.id == deck_id) return deck;
    return std::nullopt;
}

}  // namespace scanner
