// The one JSON writer for the texts the core writes byte for byte itself
// (match records and their history file, the canonical card records): a
// compact form with no whitespace between tokens, or a pretty form with a
// two-space indent, "[]" and "{}" for empty containers and no final newline.
// Strings are written as given (UTF-8 passes through); only the quotation
// mark, the backslash and control characters are escaped. A writer may
// instead repair ill-formed UTF-8 the way the shell's answers to the pages
// do, for texts that go to a page as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::json {

// Appends `text` as a JSON string in the escaping above.
void append_json_string(std::string& out, std::string_view text);

// The same, except that a text that is not well-formed UTF-8 is written as the
// shell writes it into a page message: each ill-formed sequence replaced by
// U+FFFD, byte for byte as nlohmann's replacing dump does it.
void append_json_string_repaired(std::string& out, std::string_view text);

enum class Layout { Compact, Pretty };

// A member name written into the program: checked when the program is built
// to need no escape, so the writer copies it as it is. A name that needs one
// does not compile.
struct KeyName {
    template <size_t N>
    consteval KeyName(const char (&name)[N]) : text(name, N - 1) {
        for (char c : text)
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                throw "a member name needs an escape";
    }
    std::string_view text;
};
enum class Utf8 { AsGiven, Repaired };

// Objects and arrays keep a flag per open bracket telling whether a member was
// written yet, which decides the comma and, in the pretty form, whether the
// closing bracket goes on its own line.
class JsonWriter {
public:
    explicit JsonWriter(Layout layout, Utf8 utf8 = Utf8::AsGiven)
        : pretty_(layout == Layout::Pretty), repaired_(utf8 == Utf8::Repaired) {}

    void open_object() { open('{'); }
    void close_object() { close('}'); }
    void open_array() { open('['); }
    void close_array() { close(']'); }

    // Starts an array element.
    void element() { begin_member(); }
    // Starts an object member with its key.
    void key(KeyName name);
    // Starts an object member whose key is data (a card id of a map), escaped
    // as a string value is.
    void key_text(std::string_view name);

    void string(std::string_view text) {
        if (repaired_)
            append_json_string_repaired(out_, text);
        else
            append_json_string(out_, text);
    }
    // The text, or null when there is none.
    void optional_string(const std::optional<std::string>& text);
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void null() { out_ += "null"; }
    void number(uint64_t value);
    void number(int64_t value);
    void number(uint32_t value) { number(uint64_t{value}); }
    void number(int32_t value) { number(int64_t{value}); }

    // An array of the items, each written by `write_item(writer, item)`.
    template <typename T, typename WriteItem>
    void list(const std::vector<T>& items, WriteItem write_item) {
        open_array();
        for (const T& item : items) {
            element();
            write_item(*this, item);
        }
        close_array();
    }

    // Room for `bytes` more, for a caller that knows the text's rough size.
    void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }

    std::string take() { return std::move(out_); }

private:
    void open(char bracket);
    void close(char bracket);
    void begin_member();
    void newline();

    bool pretty_;
    bool repaired_;
    std::string out_;
    // One byte a bracket rather than one bit: read and set for every member.
    std::vector<unsigned char> has_members_;
};

// Whether the bytes are well-formed UTF-8, checked in bulk.
bool is_well_formed_utf8(std::string_view text);

// The compact text that `write(writer)` writes, as the shell would put it into
// a page message (see Utf8::Repaired). Every string stands between quotation
// marks, so no bad byte of one string can pair with bytes around it: the whole
// text is well-formed exactly when every string is, and one bulk check of the
// result replaces a check per string; the rare text that fails it is written
// again string by string.
template <typename Write>
std::string page_json_text(size_t expected_bytes, Write write) {
    JsonWriter fast(Layout::Compact);
    fast.reserve(expected_bytes);
    write(fast);
    std::string text = fast.take();
    if (is_well_formed_utf8(text)) return text;
    JsonWriter repaired(Layout::Compact, Utf8::Repaired);
    write(repaired);
    return repaired.take();
}

}  // namespace tarnwick::json
