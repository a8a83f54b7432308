// The game reader: the calls through which the helper reads the running
// game's memory. On this platform there is no way to read the game's memory,
// so the one implementation reads a JSON description of the game from the
// file named by TARNWICK_GAME_MEMORY (see the README for its shape): one key
// per reader call, an "attached" switch, per-call delays and the
// authorization statuses. The file is read again whenever it changes
// (writers replace it by renaming), so a long observe run follows it.
//
// An absent or null key means the call gives nothing; a field missing inside
// a present record reads as "", 0 or false; numbers are read through their
// integer value (deck ids as 64-bit integers, never through a double). A
// missing file or a text that is not JSON reads as a reader that is not
// attached, with the system settings at their defaults.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scanner {

struct MirrorCard {
    std::string card_id;
    int64_t count = 0;
    int64_t premium = 0;
    int64_t trial = 0;
};

struct MirrorDeck {
    int64_t id = 0;
    std::string name;
    std::string hero;
    std::vector<MirrorCard> cards;
    // In the document's order.
    std::vector<std::pair<std::string, std::vector<MirrorCard>>> sideboards;
    int64_t type = 0;
    int64_t format_type = 0;
};

struct MirrorAccountId {
    int64_t hi = 0;
    int64_t lo = 0;
};

struct MirrorArenaDeck {
    std::optional<MirrorDeck> deck;
};

struct MirrorDeckPickerState {
    std::optional<int64_t> selected_deck;
    int64_t visuals_format_type = 0;
};

struct MirrorDeckBoxVisual {
    bool is_selected = false;
    int64_t deck_id = 0;
};

struct MirrorSceneMgrState {
    int64_t mode = 0;
    bool transitioning = false;
};

struct MirrorBigCardState {
    std::string card_id;
    int64_t zone_position = 0;
    int64_t zone_size = 0;
    bool is_hand = false;
};

// The stand-ins for what the operating system answers: the three statuses of
// the authorization request (0 grants) and how long the request blocks, and
// optionally whether the game is the frontmost application (for runs without
// a display).
struct SystemSettings {
    int32_t create_status = 0;
    int32_t interactive_status = 0;
    int32_t silent_status = 0;
    std::chrono::milliseconds auth_delay{0};
    std::optional<bool> frontmost_is_game;
};

// Everything the document says, read once per change of the file.
struct GameMemory {
    SystemSettings system;
    bool attached = false;
    std::map<std::string, std::chrono::milliseconds, std::less<>> delays;

    std::optional<std::string> battle_tag;
    std::optional<MirrorAccountId> account_id;
    // The collection record; its card list (missing means empty).
    std::optional<std::vector<MirrorCard>> collection;
    std::vector<MirrorDeck> decks;
    // Given lists by deck id, or nothing when the document leaves the key out
    // and the filter is computed from `decks`.
    std::optional<std::map<int64_t, std::vector<MirrorDeck>>> decks_filtered;
    std::optional<MirrorDeck> edited_deck;
    std::optional<MirrorArenaDeck> arena_deck;
    std::optional<int64_t> selected_deck;
    std::optional<int64_t> deck_picker_selected_deck;
    std::optional<int64_t> selected_deck_in_menu;
    std::optional<int64_t> game_type;
    std::optional<MirrorDeckPickerState> deck_picker_state;
    std::optional<std::vector<MirrorDeckBoxVisual>> deck_picker_decks_on_page;
    std::optional<MirrorSceneMgrState> scene_mgr_state;
    std::optional<MirrorBigCardState> big_card_state;
};

// Reads a document text; anything that is not a JSON object gives the
// defaults (not attached).
GameMemory parse_game_memory(std::string_view text);

// The document file, re-read when its identity (device, inode, size, change
// time) differs from the last read.
struct GameMemorySource {
    std::string path;  // empty: no document at all
    std::shared_ptr<const GameMemory> memory = std::make_shared<GameMemory>();
    bool have_stamp = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t change_ns = 0;
    int64_t modify_ns = 0;
};

// The source named by TARNWICK_GAME_MEMORY (read with secure_getenv).
GameMemorySource game_memory_source_from_environment();
// Reads the file again when it changed; cheap (one stat) when it did not.
void refresh(GameMemorySource& source);

// One reader for one run, over the latest document. Every call honours the
// document's delay for that call (the time a real memory read may block) and
// gives nothing while the reader is not attached.
struct GameReader {
    GameMemorySource* source = nullptr;

    const GameMemory& memory() const { return *source->memory; }

    std::optional<std::string> getBattleTag() const;
    std::optional<MirrorAccountId> getAccountId() const;
    std::optional<std::vector<MirrorCard>> getCollection() const;
    std::vector<MirrorDeck> getDecks() const;
    std::vector<MirrorDeck> getDecksFiltered(int64_t deck_id) const;
    std::optional<MirrorDeck> getEditedDeck() const;
    std::optional<MirrorArenaDeck> getArenaDeck() const;
    std::optional<int64_t> getSelectedDeck() const;
    std::optional<int64_t> getDeckPickerSelectedDeck() const;
    std::optional<int64_t> getSelectedDeckInMenu() const;
    std::optional<int64_t> getGameType() const;
    std::optional<MirrorDeckPickerState> getDeckPickerState() const;
    std::optional<std::vector<MirrorDeckBoxVisual>> getDeckPickerDecksOnPage() const;
    std::optional<MirrorSceneMgrState> getSceneMgrState() const;
    std::optional<MirrorBigCardState> getBigCardState() const;

    // The first deck of getDecks whose id is `deck_id`, without copying the
    // list (the observe loop looks decks up often).
    std::optional<MirrorDeck> findDeck(int64_t deck_id) const;
};

}  // namespace scanner
