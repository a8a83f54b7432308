#include "tracker/matches/match_record.hpp"

#include <array>
#include <charconv>
#include <span>

#include "card_db/canonical.hpp"

namespace tarnwick::tracker {
namespace {

// ---------------------------------------------------------------------------
// Writing

// Writes one JSON text in either form. Objects and arrays keep a flag per open
// bracket telling whether a member was written yet, which decides the comma
// and, in the pretty form, whether the closing bracket goes on its own line.
class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    void open(char bracket) {
        out_ += bracket;
        has_members_.push_back(false);
    }

    void close(char bracket) {
        bool had_members = has_members_.back();
        has_members_.pop_back();
        if (had_members) newline();
        out_ += bracket;
    }

    // Starts an array element.
    void element() { begin_member(); }

    // Starts an object member with its key.
    void key(std::string_view name) {
        begin_member();
        string(name);
        out_ += pretty_ ? ": " : ":";
    }

    void string(std::string_view text) { card_db::append_json_string(out_, text); }

    void optional_string(const std::optional<std::string>& text) {
        if (text)
            string(*text);
        else
            out_ += "null";
    }

    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void number(uint64_t value) { out_ += std::to_string(value); }
    void number(int64_t value) { out_ += std::to_string(value); }

    std::string take() { return std::move(out_); }

private:
    void begin_member() {
        if (has_members_.back()) out_ += ',';
        has_members_.back() = true;
        newline();
    }

    // Members stand one level deeper than their brackets; a closing bracket
    // is written after its level was popped, so both indent by the depth.
    void newline() {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(2 * has_members_.size(), ' ');
    }

    bool pretty_;
    std::string out_;
    std::vector<bool> has_members_;
};

void write_mulligan_item(Writer& w, const MulliganRecordItem& item) {
    w.open('{');
    w.key("card_id");
    w.string(item.card_id);
    w.key("is_kept");
    w.boolean(item.is_kept);
    w.close('}');
}

void write_deck_card(Writer& w, const MatchDeckCard& card) {
    w.open('{');
    w.key("card_id");
    w.string(card.card_id);
    w.key("name");
    w.string(card.name);
    w.key("name_en");
    w.optional_string(card.name_en);
    w.key("cost");
    w.number(static_cast<int64_t>(card.cost));
    w.key("rarity");
    w.string(card.rarity);
    w.key("count");
    w.number(static_cast<int64_t>(card.count));
    w.close('}');
}

template <typename T, typename WriteItem>
void write_list(Writer& w, const std::vector<T>& items, WriteItem write_item) {
    w.open('[');
    for (const T& item : items) {
        w.element();
        write_item(w, item);
    }
    w.close(']');
}

void write_record(Writer& w, const MatchRecord& r) {
    w.open('{');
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
    w.number(static_cast<uint64_t>(r.turns));
    w.key("created_at");
    w.number(r.created_at);
    w.key("mulligan_cards");
    write_list(w, r.mulligan_cards, write_mulligan_item);
    w.key("player_rank");
    w.optional_string(r.player_rank);
    w.key("opponent_rank");
    w.optional_string(r.opponent_rank);
    w.key("deck_name");
    w.optional_string(r.deck_name);
    w.key("deck_cards");
    write_list(w, r.deck_cards, write_deck_card);
    w.key("deck_complete");
    w.boolean(r.deck_complete);
    w.key("synced");
    w.boolean(r.synced);
    w.key("telemetry_version");
    w.number(static_cast<uint64_t>(r.telemetry_version));
    w.key("telemetry_id");
    w.optional_string(r.telemetry_id);
    w.close('}');
}

// ---------------------------------------------------------------------------
// Reading

// Nesting allowed inside skipped values; deeper text is refused rather than
// risking the stack on a hostile file.
constexpr int kMaxDepth = 128;

// A cursor over the text. Every function either consumes a complete token (or
// value) and succeeds, or fails with a message; the cursor is not used again
// after a failure.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    void skip_ws() {
        while (pos_ < text_.size()) {
            char ch = text_[pos_];
            if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') break;
            ++pos_;
        }
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // The next byte after whitespace, or '\0' at the end.
    char peek() {
        skip_ws();
        return at_end() ? '\0' : text_[pos_];
    }
    void advance() { ++pos_; }

    Result<void> expect_literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return make_error("expected ident");
        pos_ += word.size();
        return success();
    }

    Result<std::string> string() {
        if (peek() != '"') return make_error("expected string");
        ++pos_;
        std::string out;
        for (;;) {
            // Copy the run of plain bytes up to the next quote, backslash or
            // control character in one step.
            size_t run = pos_;
            while (run < text_.size()) {
                auto byte = static_cast<unsigned char>(text_[run]);
                if (byte == '"' || byte == '\\' || byte < 0x20) break;
                ++run;
            }
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (at_end()) return make_error("EOF while parsing a string");
            char ch = text_[pos_++];
            if (ch == '"') return out;
            if (static_cast<unsigned char>(ch) < 0x20)
                return make_error("control character (\\u0000-\\u001F) found while parsing a string");
            if (ch != '\\') {
                out += ch;
                continue;
            }
            if (at_end()) return make_error("EOF while parsing a string");
            char esc = text_[pos_++];
            switch (esc) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': TRY(unicode_escape(out)); break;
                default: return make_error("invalid escape");
            }
        }
    }

    struct Number {
        enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
        uint64_t magnitude = 0;  // for Unsigned and Negative
        std::string_view text;
    };

    Result<Number> number() {
        skip_ws();
        size_t start = pos_;
        bool negative = false;
        if (pos_ < text_.size() && text_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        size_t digits_start = pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return make_error("invalid number");
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        size_t digits_end = pos_;
        bool is_float = false;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return make_error("invalid number");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
            is_float = true;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return make_error("invalid number");
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
            is_float = true;
        }
        Number n;
        n.text = text_.substr(start, pos_ - start);
        if (is_float) {
            n.kind = Number::Kind::Float;
            return n;
        }
        std::string_view digits = text_.substr(digits_start, digits_end - digits_start);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n.magnitude);
        // An integer too wide for 64 bits can only be read as a floating-point
        // number, as any JSON reader would.
        if (ec != std::errc() || (negative && n.magnitude > (uint64_t{1} << 63))) {
            n.kind = Number::Kind::Float;
            return n;
        }
        if (negative && n.magnitude == 0) {
            n.kind = Number::Kind::Unsigned;  // -0 is the integer 0
        } else {
            n.kind = negative ? Number::Kind::Negative : Number::Kind::Unsigned;
        }
        return n;
    }

    // Consumes one value of any type, checking its syntax.
    Result<void> skip_value(int depth = 0) {
        if (depth > kMaxDepth) return make_error("recursion limit exceeded");
        switch (peek()) {
            case '\0': return make_error("EOF while parsing a value");
            case '"': TRY(string()); return success();
            case 't': return expect_literal("true");
            case 'f': return expect_literal("false");
            case 'n': return expect_literal("null");
            case '[': {
                advance();
                if (peek() == ']') {
                    advance();
                    return success();
                }
                for (;;) {
                    TRY(skip_value(depth + 1));
                    char next = peek();
                    advance();
                    if (next == ']') return success();
                    if (next != ',') return make_error("expected `,` or `]`");
                }
            }
            case '{': {
                advance();
                if (peek() == '}') {
                    advance();
                    return success();
                }
                for (;;) {
                    TRY(string());
                    if (peek() != ':') return make_error("expected `:`");
                    advance();
                    TRY(skip_value(depth + 1));
                    char next = peek();
                    advance();
                    if (next == '}') return success();
                    if (next != ',') return make_error("expected `,` or `}`");
                }
            }
            default: {
                char ch = peek();
                if (ch == '-' || is_digit(ch)) {
                    TRY(number());
                    return success();
                }
                return make_error("expected value");
            }
        }
    }

    // What the next value is, in words, for an "invalid type" message. Reads
    // scalars to quote them; the read fails right after, so the cursor's
    // position does not matter any more.
    Result<std::string> describe_next() {
        switch (peek()) {
            case '\0': return make_error("EOF while parsing a value");
            case '"': {
                std::string s = TRY(string());
                return "string \"" + s + "\"";
            }
            case 't': TRY(expect_literal("true")); return std::string("boolean `true`");
            case 'f': TRY(expect_literal("false")); return std::string("boolean `false`");
            case 'n': TRY(expect_literal("null")); return std::string("null");
            case '[': return std::string("sequence");
            case '{': return std::string("map");
            default: {
                char ch = peek();
                if (ch != '-' && !is_digit(ch)) return make_error("expected value");
                Number n = TRY(number());
                return describe(n);
            }
        }
    }

    static std::string describe(const Number& n) {
        if (n.kind == Number::Kind::Float) return "floating point `" + std::string(n.text) + "`";
        return "integer `" + std::string(n.text) + "`";
    }

private:
    static bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

    Result<uint32_t> hex4() {
        if (text_.size() - pos_ < 4) return make_error("EOF while parsing a string");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char ch = text_[pos_++];
            value <<= 4;
            if (ch >= '0' && ch <= '9')
                value |= static_cast<uint32_t>(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                value |= static_cast<uint32_t>(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F')
                value |= static_cast<uint32_t>(ch - 'A' + 10);
            else
                return make_error("invalid escape");
        }
        return value;
    }

    Result<void> unicode_escape(std::string& out) {
        uint32_t cp = TRY(hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) return make_error("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return make_error("unexpected end of hex escape");
            pos_ += 2;
            uint32_t low = TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return make_error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return success();
    }

    std::string_view text_;
    size_t pos_ = 0;
};

Error invalid_type(Cursor& c, std::string_view expected) {
    auto found = c.describe_next();
    if (!found.ok()) return std::move(found).take_error();
    return make_error("invalid type: " + *found + ", expected " + std::string(expected));
}

Result<std::string> read_text(Cursor& c) {
    if (c.peek() != '"') return invalid_type(c, "a string");
    return c.string();
}

Result<std::optional<std::string>> read_optional_text(Cursor& c) {
    if (c.peek() == 'n') {
        TRY(c.expect_literal("null"));
        return std::optional<std::string>();
    }
    if (c.peek() != '"') return invalid_type(c, "a string");
    return std::optional<std::string>(TRY(c.string()));
}

Result<bool> read_bool(Cursor& c) {
    if (c.peek() == 't') {
        TRY(c.expect_literal("true"));
        return true;
    }
    if (c.peek() == 'f') {
        TRY(c.expect_literal("false"));
        return false;
    }
    return invalid_type(c, "a boolean");
}

bool starts_number(char ch) { return ch == '-' || (ch >= '0' && ch <= '9'); }

Result<uint64_t> read_unsigned(Cursor& c, uint64_t max, std::string_view expected) {
    if (!starts_number(c.peek())) return invalid_type(c, expected);
    Cursor::Number n = TRY(c.number());
    if (n.kind == Cursor::Number::Kind::Float)
        return make_error("invalid type: " + Cursor::describe(n) + ", expected " + std::string(expected));
    if (n.kind == Cursor::Number::Kind::Negative || n.magnitude > max)
        return make_error("invalid value: " + Cursor::describe(n) + ", expected " + std::string(expected));
    return n.magnitude;
}

Result<int32_t> read_i32(Cursor& c) {
    if (!starts_number(c.peek())) return invalid_type(c, "i32");
    Cursor::Number n = TRY(c.number());
    if (n.kind == Cursor::Number::Kind::Float)
        return make_error("invalid type: " + Cursor::describe(n) + ", expected i32");
    bool negative = n.kind == Cursor::Number::Kind::Negative;
    uint64_t limit = negative ? uint64_t{2147483648u} : uint64_t{2147483647u};
    if (n.magnitude > limit) return make_error("invalid value: " + Cursor::describe(n) + ", expected i32");
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(n.magnitude)) : static_cast<int32_t>(n.magnitude);
}

// Reads a JSON array, handing each element to read_element.
template <typename ReadElement>
Result<void> read_array(Cursor& c, ReadElement read_element) {
    if (c.peek() != '[') return invalid_type(c, "a sequence");
    c.advance();
    if (c.peek() == ']') {
        c.advance();
        return success();
    }
    for (;;) {
        TRY(read_element());
        char next = c.peek();
        c.advance();
        if (next == ']') return success();
        if (next != ',') return make_error(next == '\0' ? "EOF while parsing a list" : "expected `,` or `]`");
    }
}

// The shape of one record type: its name, its keys in field order, which of
// them are required, and how to read the value of field i into the target.
struct Field {
    std::string_view key;
    bool required;
};

template <typename T>
struct Shape {
    std::string_view name;
    std::span<const Field> fields;
    Result<void> (*read_field)(Cursor&, T&, size_t index);
};

template <typename T>
Result<T> read_struct(Cursor& c, const Shape<T>& shape);

template <typename T>
Result<std::vector<T>> read_struct_list(Cursor& c, const Shape<T>& shape) {
    std::vector<T> items;
    TRY(read_array(c, [&]() -> Result<void> {
        items.push_back(TRY(read_struct(c, shape)));
        return success();
    }));
    return items;
}

template <typename T>
Result<T> read_struct_object(Cursor& c, const Shape<T>& shape) {
    T value;
    std::array<bool, 32> seen{};
    c.advance();  // '{'
    if (c.peek() != '}') {
        for (;;) {
            if (c.peek() != '"') return make_error(c.at_end() ? "EOF while parsing an object" : "key must be a string");
            std::string key = TRY(c.string());
            if (c.peek() != ':') return make_error("expected `:`");
            c.advance();
            size_t index = shape.fields.size();
            for (size_t i = 0; i < shape.fields.size(); ++i) {
                if (shape.fields[i].key == key) {
                    index = i;
                    break;
                }
            }
            if (index == shape.fields.size()) {
                TRY(c.skip_value());
            } else {
                if (seen[index]) return make_error("duplicate field `" + key + "`");
                seen[index] = true;
                TRY(shape.read_field(c, value, index));
            }
            char next = c.peek();
            if (next == '}') break;
            if (next != ',') return make_error(next == '\0' ? "EOF while parsing an object" : "expected `,` or `}`");
            c.advance();
        }
    }
    c.advance();  // '}'
    // Defaults come from the struct's own initialisers; only required keys
    // need a check.
    for (size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required && !seen[i])
            return make_error("missing field `" + std::string(shape.fields[i].key) + "`");
    }
    return value;
}

template <typename T>
Result<T> read_struct_array(Cursor& c, const Shape<T>& shape) {
    T value;
    const std::string expected = "struct " + std::string(shape.name) + " with " +
                                 std::to_string(shape.fields.size()) + " elements";
    size_t count = 0;
    bool ended = false;
    c.advance();  // '['
    if (c.peek() == ']') {
        c.advance();
        ended = true;
    }
    while (!ended) {
        if (count == shape.fields.size()) {
            // Surplus values: count them all for the message.
            for (;;) {
                TRY(c.skip_value());
                ++count;
                char next = c.peek();
                c.advance();
                if (next == ']') break;
                if (next != ',') return make_error("expected `,` or `]`");
            }
            return make_error("invalid length " + std::to_string(count) + ", expected " + expected);
        }
        TRY(shape.read_field(c, value, count));
        ++count;
        char next = c.peek();
        c.advance();
        if (next == ']') ended = true;
        else if (next != ',') return make_error(next == '\0' ? "EOF while parsing a list" : "expected `,` or `]`");
    }
    for (size_t i = count; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required) return make_error("invalid length " + std::to_string(count) + ", expected " + expected);
    }
    return value;
}

template <typename T>
Result<T> read_struct(Cursor& c, const Shape<T>& shape) {
    char ch = c.peek();
    if (ch == '{') return read_struct_object(c, shape);
    if (ch == '[') return read_struct_array(c, shape);
    return invalid_type(c, "struct " + std::string(shape.name));
}

constexpr Field kMulliganFields[] = {{"card_id", true}, {"is_kept", true}};

Result<void> read_mulligan_field(Cursor& c, MulliganRecordItem& item, size_t index) {
    switch (index) {
        case 0: item.card_id = TRY(read_text(c)); break;
        case 1: item.is_kept = TRY(read_bool(c)); break;
    }
    return success();
}

constexpr Shape<MulliganRecordItem> kMulliganShape{"MulliganRecordItem", kMulliganFields, read_mulligan_field};

constexpr Field kDeckCardFields[] = {{"card_id", true}, {"name", false}, {"name_en", false},
                                     {"cost", false},   {"rarity", false}, {"count", false}};

Result<void> read_deck_card_field(Cursor& c, MatchDeckCard& card, size_t index) {
    switch (index) {
        case 0: card.card_id = TRY(read_text(c)); break;
        case 1: card.name = TRY(read_text(c)); break;
        case 2: card.name_en = TRY(read_optional_text(c)); break;
        case 3: card.cost = TRY(read_i32(c)); break;
        case 4: card.rarity = TRY(read_text(c)); break;
        case 5: card.count = TRY(read_i32(c)); break;
    }
    return success();
}

constexpr Shape<MatchDeckCard> kDeckCardShape{"MatchDeckCard", kDeckCardFields, read_deck_card_field};

constexpr Field kRecordFields[] = {
    {"id", true},           {"legacy_id", false},     {"format", true},          {"match_type", false},
    {"player_class", true}, {"opponent_class", true}, {"result", true},          {"turns", true},
    {"created_at", true},   {"mulligan_cards", true}, {"player_rank", false},    {"opponent_rank", false},
    {"deck_name", false},   {"deck_cards", false},    {"deck_complete", false},  {"synced", false},
    {"telemetry_version", false}, {"telemetry_id", false},
};

constexpr uint64_t kMaxU32 = 4294967295u;
constexpr uint64_t kMaxU64 = 18446744073709551615u;

Result<void> read_record_field(Cursor& c, MatchRecord& r, size_t index) {
    switch (index) {
        case 0: r.id = TRY(read_text(c)); break;
        case 1: r.legacy_id = TRY(read_optional_text(c)); break;
        case 2: r.format = TRY(read_text(c)); break;
        case 3: r.match_type = TRY(read_text(c)); break;
        case 4: r.player_class = TRY(read_text(c)); break;
        case 5: r.opponent_class = TRY(read_text(c)); break;
        case 6: r.result = TRY(read_text(c)); break;
        case 7: r.turns = static_cast<uint32_t>(TRY(read_unsigned(c, kMaxU32, "u32"))); break;
        case 8: r.created_at = TRY(read_unsigned(c, kMaxU64, "u64")); break;
        case 9: r.mulligan_cards = TRY(read_struct_list(c, kMulliganShape)); break;
        case 10: r.player_rank = TRY(read_optional_text(c)); break;
        case 11: r.opponent_rank = TRY(read_optional_text(c)); break;
        case 12: r.deck_name = TRY(read_optional_text(c)); break;
        case 13: r.deck_cards = TRY(read_struct_list(c, kDeckCardShape)); break;
        case 14: r.deck_complete = TRY(read_bool(c)); break;
        case 15: r.synced = TRY(read_bool(c)); break;
        case 16: r.telemetry_version = static_cast<uint32_t>(TRY(read_unsigned(c, kMaxU32, "u32"))); break;
        case 17: r.telemetry_id = TRY(read_optional_text(c)); break;
    }
    return success();
}

constexpr Shape<MatchRecord> kRecordShape{"MatchRecord", kRecordFields, read_record_field};

Result<void> expect_end(Cursor& c) {
    c.skip_ws();
    if (!c.at_end()) return make_error("trailing characters");
    return success();
}

}  // namespace

std::string serialize_match_record(const MatchRecord& record) {
    Writer w(false);
    write_record(w, record);
    return w.take();
}

std::string write_match_records(const std::vector<MatchRecord>& records) {
    Writer w(true);
    write_list(w, records, write_record);
    return w.take();
}

Result<std::vector<MatchRecord>> read_match_records(std::string_view text) {
    Cursor c(text);
    std::vector<MatchRecord> records = TRY(read_struct_list(c, kRecordShape));
    TRY(expect_end(c));
    return records;
}

Result<MatchRecord> read_match_record(std::string_view text) {
    Cursor c(text);
    MatchRecord record = TRY(read_struct(c, kRecordShape));
    TRY(expect_end(c));
    return record;
}

}  // namespace tarnwick::tracker
