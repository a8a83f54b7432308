// reported-decks.json: the keys ("<client id>|<deck id>") of the decks the
// maker's API server has acknowledged, so each deck is reported once per
// client id. A compact JSON list of texts in ascending byte order.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick::telemetry {

inline constexpr const char* kReportedDecksFileName = "reported-decks.json";
// About a hundred bytes per reported deck: room for a hundred thousand decks.
inline constexpr size_t kMaxReportedDecksBytes = 16 * 1024 * 1024;

using ReportedDecks = std::set<std::string>;  // byte order: char_traits<char> compares as unsigned

// The caller must hold data_file_lock(). A missing file is the empty set; a
// file that is not a JSON list of texts fails with the reader's text.
Result<ReportedDecks> load_reported_decks();
Result<ReportedDecks> load_reported_decks_in(const std::filesystem::path& folder);

// Takes data_file_lock(), adds "<client id>|<deck id>" and writes the whole
// set back through the atomic write. A file that cannot be read or parsed is
// left untouched and its error returned.
Result<void> mark_deck_reported(std::string_view client_id, std::string_view deck_id);
Result<void> mark_deck_reported_in(const std::filesystem::path& folder, std::string_view client_id,
                                   std::string_view deck_id);

std::string deck_key(std::string_view client_id, std::string_view deck_id);

}  // namespace tarnwick::telemetry
