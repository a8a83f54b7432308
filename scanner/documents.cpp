/*
 * Turns the scanner's records into compact JSON text, appending everything to one std::string.
 * ObjectWriter opens an object when it is built and closes it when it is destroyed, so each record
 * writer is a scope that lists its members. key() hands back that same string, so a nested object
 * or array is written straight after its key. append_array supplies the brackets and commas for
 * lists, append_json_string quotes every string, and the three encode overloads are the entry
 * points.
 */
#include "scanner/documents.hpp"

#include <string_view>

namespace scanner {
namespace {

// A small writer for one compact object at a time: it puts the commas and
// the key quotes, so the record writers below list only their members.
class ObjectWriter {
public:
    // The opening brace is written here and its partner in the destructor, so an object is
    // complete only once its writer leaves scope.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    // Copying is removed because a second writer on the same string would append a second closing
    // brace.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Writes the comma (none before the first member), the quoted name and the colon, then returns
    // the output so the caller appends exactly one value itself.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        append_json_string(out_, name);
        out_ += ':';
        return out_;
    }
    void text(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
    void number(std::string_view name, int64_t value) { key(name) += std::to_string(value); }
    void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }

private:
    std::string& out_;
    bool first_ = true;
};

// write_one appends one item to the same string; an empty vector gives "[]".
template <typename T, typename WriteOne>
void append_array(std::string& out, const std::vector<T>& items, WriteOne write_one) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        write_one(out, items[i]);
    }
    out += ']';
}

void append_text_array(std::string& out, const std::vector<std::string>& items) {
    append_array(out, items, [](std::string& o, const std::string& s) { append_json_string(o, s); });
}

void append_card(std::string& out, const OutputCard& card) {
    ObjectWriter w(out);
    w.text("card_id", card.card_id);
    w.number("count", card.count);
    w.number("premium", card.premium);
    w.number("trial", card.trial);
}

void append_deck(std::string& out, const OutputDeck& deck) {
    ObjectWriter w(out);
    w.text("id", deck.id);
    w.text("name", deck.name);
    append_text_array(w.key("card_ids"), deck.card_ids);
    append_text_array(w.key("main_deck_card_ids"), deck.main_deck_card_ids);
}

void append_active_deck(std::string& out, const ActiveDeckItem& deck) {
    ObjectWriter w(out);
    w.text("id", deck.id);
    w.text("name", deck.name);
    w.text("hero", deck.hero);
    w.boolean("is_selected", deck.is_selected);
    // Each card is its own object inside the array, closed when c leaves scope at the end of the
    // lambda.
    append_array(w.key("cards"), deck.cards, [](std::string& o, const ActiveDeckCardItem& card) {
        ObjectWriter c(o);
        c.text("id", card.id);
        c.number("count", card.count);
    });
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // Bytes of 0x80 and above fall to the default branch and are copied unchanged, so UTF-8 text
    // passes through as is.
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string encode(const ScannerResponse& response) {
    std::string out;
    {
        ObjectWriter w(out);
        w.boolean("success", response.success);
        // Unset optionals are skipped entirely; cards and decks below are always written, as []
        // when empty.
        if (response.error_code) w.text("error_code", *response.error_code);
        if (response.error_message) w.text("error_message", *response.error_message);
        if (response.battle_tag) w.text("battle_tag", *response.battle_tag);
        if (response.account_id) {
            // The account id is a nested object written straight after its key, e.g.
            // {"hi":1,"lo":2}.
            ObjectWriter a(w.key("account_id"));
            a.number("hi", response.account_id->hi);
            a.number("lo", response.account_id->lo);
        }
        append_array(w.key("cards"), response.cards, append_card);
        append_array(w.key("decks"), response.decks, append_deck);
    }
    return out;
}

// The deck list is a top-level array, not wrapped in an object.
std::string encode(const std::vector<ActiveDeckItem>& decks) {
    std::string out;
    append_array(out, decks, append_active_deck);
    return out;
}

std::string encode(const GameObservation& observation) {
    std::string out;
    {
        ObjectWriter w(out);
        w.number("scene_mode", observation.scene_mode);
        w.boolean("game_focused", observation.game_focused);
        w.text("format", observation.format);
        // selected_deck and hover appear only when set; scene_mode, game_focused and format always
        // appear.
        if (observation.selected_deck) append_active_deck(w.key("selected_deck"), *observation.selected_deck);
        if (observation.hover) {
            ObjectWriter h(w.key("hover"));
            h.text("card_id", observation.hover->card_id);
            h.number("zone_position", observation.hover->zone_position);
            h.number("zone_size", observation.hover->zone_size);
            h.boolean("is_hand", observation.hover->is_hand);
        }
    }
    return out;
}

}  // namespace scanner
