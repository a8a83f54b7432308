/*
 * Reads the helper's JSON documents into plain structs through a shared record reader. Each reader
 * lists its member names in a FieldSpec table. The callback then receives a member's position in
 * that table and fills the matching field. Nested members use their own readers, so a deck's cards
 * and a reply's decks are read element by element while the value is being walked.
 */
#include "scanner_runner/replies.hpp"

#include "json/reader.hpp"

namespace tarnwick::scanner_runner {
namespace {

namespace od = simdjson::ondemand;
using json::ArrayForm;
using json::FieldSpec;

// Keeps JSON null apart from an empty array. Null gives an empty optional, and [] gives an
// optional that holds an empty vector.
Result<std::optional<std::vector<std::string>>> read_optional_string_list(od::value value,
                                                                          std::string_view json) {
    // Null is tested first, because the list reader would refuse it.
    if (TRY(json::read_json_null(value, json))) return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>(TRY(json::read_json_string_list(value, json)));
}

Result<MacCardItem> read_card(od::value value, std::string_view json) {
    // The callback's index is a member's position in this table, so reordering the table means
    // reordering the switch cases too.
    static constexpr FieldSpec kFields[] = {
        {"card_id", true}, {"premium", true}, {"count", true}, {"trial", true}};
    return json::read_record<MacCardItem>(
        value, json, "MacCardItem", kFields,
        [](unsigned index, od::value field, std::string_view text, MacCardItem& card) -> Result<void> {
            switch (index) {
                case 0:
                    card.card_id = TRY(json::read_json_string(field, text));
                    break;
                case 1:
                    card.premium = TRY(json::read_json_u32(field, text));
                    break;
                case 2:
                    card.count = TRY(json::read_json_u32(field, text));
                    break;
                // Index 3 is the last member, trial. The default case takes it because the table
                // has only four entries.
                default:
                    card.trial = TRY(json::read_json_u32(field, text));
                    break;
            }
            return success();
        },
        ArrayForm::Accepted);
}

Result<MacDeckItem> read_deck(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {
        {"id", true}, {"name", true}, {"card_ids", true}, {"main_deck_card_ids", false}};
    return json::read_record<MacDeckItem>(
        value, json, "MacDeckItem", kFields,
        [](unsigned index, od::value field, std::string_view text, MacDeckItem& deck) -> Result<void> {
            switch (index) {
                case 0:
                    deck.id = TRY(json::read_json_string(field, text));
                    break;
                case 1:
                    deck.name = TRY(json::read_json_string(field, text));
                    break;
                case 2:
                    deck.card_ids = TRY(json::read_json_string_list(field, text));
                    break;
                default:
                    // This member goes through the local null-aware reader, so an explicit null
                    // and a missing member both leave the field without a list.
                    deck.main_deck_card_ids = TRY(read_optional_string_list(field, text));
                    break;
            }
            return success();
        },
        ArrayForm::Accepted);
}

Result<MacScannerOutput> read_output(od::value value, std::string_view json) {
    // Only success, cards and decks are flagged true. The error and battle-tag members are
    // optional strings, so a failure reply can carry them while a success reply leaves them out.
    static constexpr FieldSpec kFields[] = {{"success", true},        {"error_code", false},
                                            {"error_message", false}, {"battle_tag", false},
                                            {"cards", true},          {"decks", true}};
    return json::read_record<MacScannerOutput>(
        value, json, "MacScannerOutput", kFields,
        [](unsigned index, od::value field, std::string_view text, MacScannerOutput& out) -> Result<void> {
            switch (index) {
                case 0:
                    out.success = TRY(json::read_json_bool(field, text));
                    break;
                case 1:
                    out.error_code = TRY(json::read_json_optional_string(field, text));
                    break;
                case 2:
                    out.error_message = TRY(json::read_json_optional_string(field, text));
                    break;
                case 3:
                    out.battle_tag = TRY(json::read_json_optional_string(field, text));
                    break;
                case 4:
                    // Each element of the array is passed to read_card. An error in any card ends
                    // the whole read with that card's error.
                    out.cards = TRY(json::read_json_list<MacCardItem>(field, text, read_card));
                    break;
                // Index 5, decks, is the last member of the table.
                default:
                    out.decks = TRY(json::read_json_list<MacDeckItem>(field, text, read_deck));
                    break;
            }
            return success();
        },
        ArrayForm::Accepted);
}

Result<ActiveDeckCardRaw> read_active_card(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {{"id", true}, {"count", true}};
    // Here count is read as a signed 32-bit value, unlike the unsigned counts of MacCardItem.
    return json::read_record<ActiveDeckCardRaw>(
        value, json, "ActiveDeckCardRaw", kFields,
        [](unsigned index, od::value field, std::string_view text, ActiveDeckCardRaw& card) -> Result<void> {
            // With two members, any index other than 0 is count.
            if (index == 0)
                card.id = TRY(json::read_json_string(field, text));
            else
                card.count = TRY(json::read_json_i32(field, text));
            return success();
        },
        ArrayForm::Accepted);
}

}  // namespace

Result<ActiveDeckRaw> read_active_deck(od::value value, std::string_view json) {
    // Only id and name are flagged true. When a document leaves out hero, is_selected or cards,
    // the fields keep the struct's defaults: no hero, not selected, no cards.
    static constexpr FieldSpec kFields[] = {
        {"id", true}, {"name", true}, {"hero", false}, {"is_selected", false}, {"cards", false}};
    return json::read_record<ActiveDeckRaw>(
        value, json, "ActiveDeckRaw", kFields,
        [](unsigned index, od::value field, std::string_view text, ActiveDeckRaw& deck) -> Result<void> {
            switch (index) {
                case 0:
                    deck.id = TRY(json::read_json_string(field, text));
                    break;
                case 1:
                    deck.name = TRY(json::read_json_string(field, text));
                    break;
                case 2:
                    deck.hero = TRY(json::read_json_optional_string(field, text));
                    break;
                case 3:
                    deck.is_selected = TRY(json::read_json_bool(field, text));
                    break;
                default:
                    deck.cards = TRY(json::read_json_list<ActiveDeckCardRaw>(field, text, read_active_card));
                    break;
            }
            return success();
        },
        ArrayForm::Accepted);
}

// The string argument names the value the document should hold, and the reader's error texts use
// it.
Result<MacScannerOutput> parse_mac_scanner_output(std::string_view text) {
    return json::read_json_document<MacScannerOutput>(text, "struct MacScannerOutput", read_output);
}

// The top level must be an array, and each element is read as an ActiveDeckRaw.
Result<std::vector<ActiveDeckRaw>> parse_active_deck_list(std::string_view text) {
    return json::read_json_document<std::vector<ActiveDeckRaw>>(
        text, "a sequence", [](od::value value, std::string_view json) {
            return json::read_json_list<ActiveDeckRaw>(value, json, read_active_deck);
        });
}

}  // namespace tarnwick::scanner_runner
