#include "scanner_runner/replies.hpp"

#include <limits>

#include "card_data/json_records.hpp"
#include "card_db/json_read.hpp"

namespace tarnwick::scanner_runner {
namespace {

namespace od = simdjson::ondemand;
using json_records::ArrayForm;
using json_records::FieldSpec;

// A signed 32-bit integer: a fraction is a number of the wrong type, an
// integer outside the range an invalid value.
Result<int32_t> read_i32(od::value value, std::string_view json) {
    constexpr std::string_view kExpected = "i32";
    od::json_type type;
    if (auto err = value.type().get(type)) return card_db::json_syntax_error(err, value, json);
    if (type != od::json_type::number) return card_db::json_invalid_type(value, kExpected, json);
    std::string_view token = value.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                              token.back() == '\t'))
        token.remove_suffix(1);
    const char* end = token.data() + token.size();
    auto fail = [&](const std::string& message) { return make_error(card_db::json_error_text(message, json, end)); };
    od::number_type number_type;
    if (auto err = value.get_number_type().get(number_type)) return fail(card_db::json_syntax_message(err));
    if (number_type == od::number_type::floating_point_number)
        return fail("invalid type: floating point `" + std::string(token) + "`, expected i32");
    if (number_type == od::number_type::unsigned_integer) {
        uint64_t u = 0;
        if (auto err = value.get_uint64().get(u)) {
            if (err == simdjson::NUMBER_OUT_OF_RANGE)
                return fail("invalid type: floating point `" + std::string(token) + "`, expected i32");
            return fail(card_db::json_syntax_message(err));
        }
        return fail("invalid value: integer `" + std::to_string(u) + "`, expected i32");
    }
    int64_t i = 0;
    if (auto err = value.get_int64().get(i)) {
        // An integer beyond 64 bits is only representable as a float.
        if (err == simdjson::NUMBER_OUT_OF_RANGE)
            return fail("invalid type: floating point `" + std::string(token) + "`, expected i32");
        return fail(card_db::json_syntax_message(err));
    }
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
        return fail("invalid value: integer `" + std::to_string(i) + "`, expected i32");
    return static_cast<int32_t>(i);
}

Result<std::optional<std::vector<std::string>>> read_optional_string_list(od::value value, std::string_view json) {
    if (TRY(json_records::is_null(value, json))) return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>(TRY(card_db::read_json_string_list(value, json)));
}

Result<MacCardItem> read_card(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {
        {"card_id", true}, {"premium", true}, {"count", true}, {"trial", true}};
    return json_records::read_record<MacCardItem>(
        value, json, "MacCardItem", kFields,
        [](unsigned index, od::value field, std::string_view text, MacCardItem& card) -> Result<void> {
            switch (index) {
                case 0: card.card_id = TRY(card_db::read_json_string(field, text)); break;
                case 1: card.premium = TRY(card_db::read_json_u32(field, text)); break;
                case 2: card.count = TRY(card_db::read_json_u32(field, text)); break;
                default: card.trial = TRY(card_db::read_json_u32(field, text)); break;
            }
            return success();
        },
        ArrayForm::Accepted);
}

Result<MacDeckItem> read_deck(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {
        {"id", true}, {"name", true}, {"card_ids", true}, {"main_deck_card_ids", false}};
    return json_records::read_record<MacDeckItem>(
        value, json, "MacDeckItem", kFields,
        [](unsigned index, od::value field, std::string_view text, MacDeckItem& deck) -> Result<void> {
            switch (index) {
                case 0: deck.id = TRY(card_db::read_json_string(field, text)); break;
                case 1: deck.name = TRY(card_db::read_json_string(field, text)); break;
                case 2: deck.card_ids = TRY(card_db::read_json_string_list(field, text)); break;
                default: deck.main_deck_card_ids = TRY(read_optional_string_list(field, text)); break;
            }
            return success();
        },
        ArrayForm::Accepted);
}

Result<MacScannerOutput> read_output(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {{"success", true},    {"error_code", false}, {"error_message", false},
                                            {"battle_tag", false}, {"cards", true},       {"decks", true}};
    return json_records::read_record<MacScannerOutput>(
        value, json, "MacScannerOutput", kFields,
        [](unsigned index, od::value field, std::string_view text, MacScannerOutput& out) -> Result<void> {
            switch (index) {
                case 0: out.success = TRY(card_db::read_json_bool(field, text)); break;
                case 1: out.error_code = TRY(card_db::read_json_optional_string(field, text)); break;
                case 2: out.error_message = TRY(card_db::read_json_optional_string(field, text)); break;
                case 3: out.battle_tag = TRY(card_db::read_json_optional_string(field, text)); break;
                case 4: out.cards = TRY(card_db::read_json_list<MacCardItem>(field, text, read_card)); break;
                default: out.decks = TRY(card_db::read_json_list<MacDeckItem>(field, text, read_deck)); break;
            }
            return success();
        },
        ArrayForm::Accepted);
}

Result<ActiveDeckCardRaw> read_active_card(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {{"id", true}, {"count", true}};
    return json_records::read_record<ActiveDeckCardRaw>(
        value, json, "ActiveDeckCardRaw", kFields,
        [](unsigned index, od::value field, std::string_view text, ActiveDeckCardRaw& card) -> Result<void> {
            if (index == 0) card.id = TRY(card_db::read_json_string(field, text));
            else card.count = TRY(read_i32(field, text));
            return success();
        },
        ArrayForm::Accepted);
}

}  // namespace

Result<ActiveDeckRaw> read_active_deck(od::value value, std::string_view json) {
    static constexpr FieldSpec kFields[] = {
        {"id", true}, {"name", true}, {"hero", false}, {"is_selected", false}, {"cards", false}};
    return json_records::read_record<ActiveDeckRaw>(
        value, json, "ActiveDeckRaw", kFields,
        [](unsigned index, od::value field, std::string_view text, ActiveDeckRaw& deck) -> Result<void> {
            switch (index) {
                case 0: deck.id = TRY(card_db::read_json_string(field, text)); break;
                case 1: deck.name = TRY(card_db::read_json_string(field, text)); break;
                case 2: deck.hero = TRY(card_db::read_json_optional_string(field, text)); break;
                case 3: deck.is_selected = TRY(card_db::read_json_bool(field, text)); break;
                default:
                    deck.cards = TRY(card_db::read_json_list<ActiveDeckCardRaw>(field, text, read_active_card));
                    break;
            }
            return success();
        },
        ArrayForm::Accepted);
}

Result<MacScannerOutput> parse_mac_scanner_output(std::string_view text) {
    return card_db::read_json_document<MacScannerOutput>(text, "struct MacScannerOutput", read_output);
}

Result<std::vector<ActiveDeckRaw>> parse_active_deck_list(std::string_view text) {
    return card_db::read_json_document<std::vector<ActiveDeckRaw>>(
        text, "a sequence", [](od::value value, std::string_view json) {
            return card_db::read_json_list<ActiveDeckRaw>(value, json, read_active_deck);
        });
}

}  // namespace tarnwick::scanner_runner
