// The one JSON writer for the texts the core writes byte for byte itself
// (match records and their history file, the canonical card records): a
// compact form with no whitespace between tokens, or a pretty form with a
// two-space indent, "[]" and "{}" for empty containers and no final newline.
// Strings are written as given (UTF-8 passes through); only the quotation
// mark, the backslash and control characters are escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::json {

// Appends `text` as a JSON string in the escaping above.
void append_json_string(std::string& out, std::string_view text);

enum class Layout { Compact, Pretty };

// Objects and arrays keep a flag per open bracket telling whether a member was
// written yet, which decides the comma and, in the pretty form, whether the
// closing bracket goes on its own line.
class JsonWriter {
public:
    explicit JsonWriter(Layout layout) : pretty_(layout == Layout::Pretty) {}

    void open_object() { open('{'); }
    void close_object() { close('}'); }
    void open_array() { open('['); }
    void close_array() { close(']'); }

    // Starts an array element.
    void element() { begin_member(); }
    // Starts an object member with its key.
    void key(std::string_view name);

    void string(std::string_view text) { append_json_string(out_, text); }
    // The text, or null when there is none.
    void optional_string(const std::optional<std::string>& text);
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void null() { out_ += "null"; }
    void number(uint64_t value) { out_ += std::to_string(value); }
    void number(int64_t value) { out_ += std::to_string(value); }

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

    std::string take() { return std::move(out_); }

private:
    void open(char bracket);
    void close(char bracket);
    void begin_member();
    void newline();

    bool pretty_;
    std::string out_;
    std::vector<bool> has_members_;
};

}  // namespace tarnwick::json
