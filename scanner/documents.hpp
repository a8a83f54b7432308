// The documents the helper writes on its standard output, the one format it
// shares with the main program. Every document is compact JSON, keys in the
// order of the fields below, "/" inside strings escaped as "\/", and an
// optional member without a value left out (never written as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scanner {

struct AccountInfo {
    int64_t hi = 0;
    int64_t lo = 0;
};

struct OutputCard {
    std::string card_id;
    int64_t count = 0;
    int64_t premium = 0;
    int64_t trial = 0;
};

struct OutputDeck {
    std::string id;
    std::string name;
    std::vector<std::string> card_ids;
    std::vector<std::string> main_deck_card_ids;
};

// The document of the check, authorize-only and collection-scan modes and of
// every failure.
struct ScannerResponse {
    bool success = false;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::string> battle_tag;
    std::optional<AccountInfo> account_id;
    std::vector<OutputCard> cards;
    std::vector<OutputDeck> decks;
};

struct ActiveDeckCardItem {
    std::string id;
    int64_t count = 1;
};

struct ActiveDeckItem {
    std::string id;
    std::string name;
    std::string hero;
    bool is_selected = false;
    std::vector<ActiveDeckCardItem> cards;
};

struct HandHoverState {
    std::string card_id;
    int64_t zone_position = 0;
    int64_t zone_size = 0;
    bool is_hand = false;
};

// One line of the observe mode.
struct GameObservation {
    int64_t scene_mode = 0;
    bool game_focused = false;
    std::string format = "STANDARD";
    std::optional<ActiveDeckItem> selected_deck;
    std::optional<HandHoverState> hover;
};

std::string encode(const ScannerResponse& response);
std::string encode(const std::vector<ActiveDeckItem>& decks);
std::string encode(const GameObservation& observation);

// A JSON string literal, quotes included, with "/" escaped.
void append_json_string(std::string& out, std::string_view text);

}  // namespace scanner
