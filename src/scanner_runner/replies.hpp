// The helper's documents as the main program reads them. Every reader takes
// an object in any key order, skips members it does not know, refuses a
// repeated or missing required member, and also takes an array of the member
// values in declaration order. Errors are the JSON reader's texts with the
// line and column where reading stopped.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::scanner_runner {

struct MacCardItem {
    std::string card_id;
    uint32_t premium = 0;
    uint32_t count = 0;
    uint32_t trial = 0;
};

struct MacDeckItem {
    std::string id;
    std::string name;
    std::vector<std::string> card_ids;
    std::optional<std::vector<std::string>> main_deck_card_ids;
};

// A ScannerResponse of the check, authorize-only and collection-scan modes
// and of every failure (account_id is not read).
struct MacScannerOutput {
    bool success = false;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::string> battle_tag;
    std::vector<MacCardItem> cards;
    std::vector<MacDeckItem> decks;
};

struct ActiveDeckCardRaw {
    std::string id;
    int32_t count = 0;

    bool operator==(const ActiveDeckCardRaw&) const = default;
};

// One deck of the active deck list, or the selected deck of an observation.
struct ActiveDeckRaw {
    std::string id;
    std::string name;
    std::optional<std::string> hero;
    bool is_selected = false;
    std::vector<ActiveDeckCardRaw> cards;

    bool operator==(const ActiveDeckRaw&) const = default;
};

// One whole document; white space may surround it, nothing else.
Result<MacScannerOutput> parse_mac_scanner_output(std::string_view text);
Result<std::vector<ActiveDeckRaw>> parse_active_deck_list(std::string_view text);
// One ActiveDeckRaw standing inside a larger document being read.
Result<ActiveDeckRaw> read_active_deck(simdjson::ondemand::value value, std::string_view json);

}  // namespace tarnwick::scanner_runner
