/*
 * Converts match records to and from JSON text. The writers walk a record field by field through a
 * JsonWriter and emit the nested mulligan and deck-card objects through its list helper; the
 * compact layout serves one record and the pretty layout the stored list. The readers pair a table
 * of field names and required flags with a callback that read_record calls with each value's
 * position in that table. The table order and the switch cases must therefore stay aligned. The
 * list reader reuses the single-record reader for every element, so one bad element fails the
 * whole document.
 */
#include "tracker/matches/match_record.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnwick::tracker {
namespace {

namespace od = simdjson::ondemand;
using json::JsonWriter;

// ---------------------------------------------------------------------------
// Writing

void write_mulligan_item(JsonWriter& w, const MulliganRecordItem& item) {
    // The keys go out in the same order as kMulliganFields, so the object form lines up with the
    // array form the reader also accepts.
    w.open_object();
    w.key("card_id");
    w.string(item.card_id);
    w.key("is_kept");
    w.boolean(item.is_kept);
    w.close_object();
}

void write_deck_card(JsonWriter& w, const MatchDeckCard& card) {
    w.open_object();
    w.key("card_id");
    w.string(card.card_id);
    w.key("name");
    w.string(card.name);
    w.key("name_en");
    w.optional_string(card.name_en);
    w.key("cost");
    // Cost and count are widened to signed 64-bit for the writer, but they are read back through
    // read_json_i32, so a stored value round-trips only within 32-bit range.
    w.number(static_cast<int64_t>(card.cost));
    w.key("rarity");
    w.string(card.rarity);
    w.key("count");
    w.number(static_cast<int64_t>(card.count));
    w.close_object();
}

void write_record(JsonWriter& w, const MatchRecord& r) {
    w.open_object();
    w.key("id");
    w.string(r.id);
    // The one key left out when empty, so records made before it existed and
    // records without an earlier identity look alike.
    if (r.legacy_id) {
        w.key("legacy_id");
        w.string(*r.legacy_id);
    }
    w.key("format");
    w.string(r.format);
    w.key("match_type");
    w.string(r.match_type);
    w.key("player_class");
    w.string(r.player_class);
    w.key("opponent_class");
    w.string(r.opponent_class);
    w.key("result");
    w.string(r.result);
    w.key("turns");
    // Turns and telemetry_version are widened as unsigned, to match the read_json_u32 calls that
    // read them back.
    w.number(static_cast<uint64_t>(r.turns));
    w.key("created_at");
    w.number(r.created_at);
    w.key("mulligan_cards");
    // Each element is written by write_mulligan_item; an empty vector still writes the key with an
    // empty list.
    w.list(r.mulligan_cards, write_mulligan_item);
    w.key("player_rank");
    // Optional strings keep their key even when unset, unlike legacy_id above.
    w.optional_string(r.player_rank);
    w.key("opponent_rank");
    w.optional_string(r.opponent_rank);
    w.key("deck_name");
    w.optional_string(r.deck_name);
    w.key("deck_cards");
    w.list(r.deck_cards, write_deck_card);
    w.key("deck_complete");
    w.boolean(r.deck_complete);
    w.key("synced");
    w.boolean(r.synced);
    w.key("telemetry_version");
    w.number(static_cast<uint64_t>(r.telemetry_version));
    w.key("telemetry_id");
    w.optional_string(r.telemetry_id);
    w.close_object();
}

// ---------------------------------------------------------------------------
// Reading: each record is an object or an array of its values in field order.

constexpr json::FieldSpec kMulliganFields[] = {{"card_id", true}, {"is_kept", true}};

// Both fields are required. With the array form accepted, ["c1", true] is read the same as
// {"card_id":"c1","is_kept":true}: position 0 goes to card_id and position 1 to is_kept.
Result<MulliganRecordItem> read_mulligan_item(od::value value, std::string_view text) {
    return json::read_record<MulliganRecordItem>(
        value, text, "MulliganRecordItem", kMulliganFields,
        [](unsigned index, od::value v, std::string_view j, MulliganRecordItem& item) -> Result<void> {
            // The switch has no default because index only runs over the entries of
            // kMulliganFields.
            switch (index) {
                case 0:
                    item.card_id = TRY(json::read_json_string(v, j));
                    break;
                case 1:
                    item.is_kept = TRY(json::read_json_bool(v, j));
                    break;
            }
            return success();
        },
        json::ArrayForm::Accepted);
}

// Only card_id is required. A missing name, cost, rarity or count leaves that MatchDeckCard member
// at its default.
constexpr json::FieldSpec kDeckCardFields[] = {{"card_id", true}, {"name"},   {"name_en"},
                                               {"cost"},          {"rarity"}, {"count"}};

Result<MatchDeckCard> read_deck_card(od::value value, std::string_view text) {
    return json::read_record<MatchDeckCard>(
        value, text, "MatchDeckCard", kDeckCardFields,
        [](unsigned index, od::value v, std::string_view j, MatchDeckCard& card) -> Result<void> {
            switch (index) {
                case 0:
                    card.card_id = TRY(json::read_json_string(v, j));
                    break;
                case 1:
                    card.name = TRY(json::read_json_string(v, j));
                    break;
                case 2:
                    card.name_en = TRY(json::read_json_optional_string(v, j));
                    break;
                case 3:
                    card.cost = TRY(json::read_json_i32(v, j));
                    break;
                case 4:
                    card.rarity = TRY(json::read_json_string(v, j));
                    break;
                case 5:
                    card.count = TRY(json::read_json_i32(v, j));
                    break;
            }
            return success();
        },
        json::ArrayForm::Accepted);
}

// Eight entries are required: id, format, player_class, opponent_class, result, turns, created_at
// and mulligan_cards. An entry's position is both its place in the array form and its case number
// in read_record_field; for example, the eighth value of an array record is turns (case 7).
constexpr json::FieldSpec kRecordFields[] = {
    {"id", true},           {"legacy_id"},
    {"format", true},       {"match_type"},
    {"player_class", true}, {"opponent_class", true},
    {"result", true},       {"turns", true},
    {"created_at", true},   {"mulligan_cards", true},
    {"player_rank"},        {"opponent_rank"},
    {"deck_name"},          {"deck_cards"},
    {"deck_complete"},      {"synced"},
    {"telemetry_version"},  {"telemetry_id"},
};

// Reordering or inserting a table entry without renumbering these cases sends values to the wrong
// members.
Result<void> read_record_field(unsigned index, od::value v, std::string_view j, MatchRecord& r) {
    switch (index) {
        case 0:
            r.id = TRY(json::read_json_string(v, j));
            break;
        case 1:
            r.legacy_id = TRY(json::read_json_optional_string(v, j));
            break;
        case 2:
            r.format = TRY(json::read_json_string(v, j));
            break;
        case 3:
            r.match_type = TRY(json::read_json_string(v, j));
            break;
        case 4:
            r.player_class = TRY(json::read_json_string(v, j));
            break;
        case 5:
            r.opponent_class = TRY(json::read_json_string(v, j));
            break;
        case 6:
            r.result = TRY(json::read_json_string(v, j));
            break;
        case 7:
            // Turns is read as a 32-bit unsigned value and created_at as a 64-bit one, matching
            // how they are written.
            r.turns = TRY(json::read_json_u32(v, j));
            break;
        case 8:
            r.created_at = TRY(json::read_json_u64(v, j));
            break;
        case 9:
            // Nested lists are read element by element with their own record readers. A failing
            // card or mulligan entry fails the whole record through TRY.
            r.mulligan_cards = TRY(json::read_json_list<MulliganRecordItem>(v, j, read_mulligan_item));
            break;
        case 10:
            r.player_rank = TRY(json::read_json_optional_string(v, j));
            break;
        case 11:
            r.opponent_rank = TRY(json::read_json_optional_string(v, j));
            break;
        case 12:
            r.deck_name = TRY(json::read_json_optional_string(v, j));
            break;
        case 13:
            r.deck_cards = TRY(json::read_json_list<MatchDeckCard>(v, j, read_deck_card));
            break;
        case 14:
            r.deck_complete = TRY(json::read_json_bool(v, j));
            break;
        case 15:
            r.synced = TRY(json::read_json_bool(v, j));
            break;
        case 16:
            r.telemetry_version = TRY(json::read_json_u32(v, j));
            break;
        case 17:
            r.telemetry_id = TRY(json::read_json_optional_string(v, j));
            break;
    }
    return success();
}

// The single-record reader is shared by read_match_record and by every element of
// read_record_list.
Result<MatchRecord> read_one_record(od::value value, std::string_view text) {
    return json::read_record<MatchRecord>(value, text, "MatchRecord", kRecordFields, read_record_field,
                                          json::ArrayForm::Accepted);
}

Result<std::vector<MatchRecord>> read_record_list(od::value value, std::string_view text) {
    return json::read_json_list<MatchRecord>(value, text, read_one_record);
}

}  // namespace

// Compact layout writes a single record with no whitespace between tokens.
std::string serialize_match_record(const MatchRecord& record) {
    JsonWriter w(json::Layout::Compact);
    write_record(w, record);
    return w.take();
}

// Pretty layout writes the whole history as one JSON array, one write_record call per element.
std::string write_match_records(const std::vector<MatchRecord>& records) {
    JsonWriter w(json::Layout::Pretty);
    w.list(records, write_record);
    return w.take();
}

// The history's messages never carried a position, so they carry none here.
Result<std::vector<MatchRecord>> read_match_records(std::string_view text) {
    // The top-level value must be an array, and each element goes through read_one_record.
    return json::read_json_document<std::vector<MatchRecord>>(text, "a sequence", read_record_list,
                                                              json::Positions::Omitted);
}

// Same document rules as read_match_records, but the top level must be one record.
Result<MatchRecord> read_match_record(std::string_view text) {
    return json::read_json_document<MatchRecord>(text, "struct MatchRecord", read_one_record,
                                                 json::Positions::Omitted);
}

}  // namespace tarnwick::tracker
