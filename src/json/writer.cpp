#include "json/writer.hpp"

#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace tarnwick::json {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;

bool needs_escape(unsigned char c) { return c < kFirstPrintable || c == '"' || c == '\\'; }

// Whether any of eight bytes needs an escape, tested on the word at once: a
// byte below 0x20, or a byte that is zero once xored with '"' or '\\'.
bool word_needs_escape(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighBits = 0x8080808080808080;
    const auto has_zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
    const uint64_t below_printable = (word - kOnes * kFirstPrintable) & ~word & kHighBits;
    return (below_printable | has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\'))) !=
           0;
}

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
    }
}

}  // namespace

// Bytes that need no escape are copied in runs: answers of a few megabytes
// are written on the main thread.
void append_json_string(std::string& out, std::string_view text) {
    constexpr size_t kWord = sizeof(uint64_t);
    out += '"';
    size_t run = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (i + kWord <= text.size()) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, kWord);
            if (!word_needs_escape(word)) {
                i += kWord;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (needs_escape(c)) {
            out.append(text.data() + run, i - run);
            append_escape(out, c);
            run = i + 1;
        }
        ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

// Ill-formed text is rare (every text that reaches the core was checked on
// the way in), so it is left to the library whose output it must match.
void append_json_string_repaired(std::string& out, std::string_view text) {
    if (is_valid_utf8(text.data(), text.size())) {
        append_json_string(out, text);
        return;
    }
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_well_formed_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

void JsonWriter::key(KeyName name) {
    begin_member();
    constexpr std::string_view kCompactEnd = "\":";
    constexpr std::string_view kPrettyEnd = "\": ";
    out_ += '"';
    out_ += name.text;
    out_ += pretty_ ? kPrettyEnd : kCompactEnd;
}

void JsonWriter::key_text(std::string_view name) {
    begin_member();
    string(name);
    out_ += pretty_ ? ": " : ":";
}

void JsonWriter::number(uint64_t value) {
    char digits[std::numeric_limits<uint64_t>::digits10 + 1];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonWriter::number(int64_t value) {
    char digits[std::numeric_limits<int64_t>::digits10 + 2];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void JsonWriter::optional_string(const std::optional<std::string>& text) {
    if (text)
        string(*text);
    else
        null();
}

void JsonWriter::open(char bracket) {
    out_ += bracket;
    has_members_.push_back(false);
}

void JsonWriter::close(char bracket) {
    const bool had_members = has_members_.back() != 0;
    has_members_.pop_back();
    if (had_members) newline();
    out_ += bracket;
}

void JsonWriter::begin_member() {
    if (has_members_.back()) out_ += ',';
    has_members_.back() = true;
    newline();
}

// Members stand one level deeper than their brackets; a closing bracket is
// written after its level was popped, so both indent by the depth.
void JsonWriter::newline() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * has_members_.size(), ' ');
}

}  // namespace tarnwick::json
