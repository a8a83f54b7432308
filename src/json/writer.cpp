#include "json/writer.hpp"

namespace tarnwick::json {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    constexpr unsigned char kFirstPrintable = 0x20;
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < kFirstPrintable) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void JsonWriter::key(std::string_view name) {
    begin_member();
    string(name);
    out_ += pretty_ ? ": " : ":";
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
    const bool had_members = has_members_.back();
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
