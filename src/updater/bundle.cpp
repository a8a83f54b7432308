#include "updater/bundle.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace tarnwick::updater {
namespace {

// An Info.plist is a few kilobytes; a bigger one is not read.
constexpr std::streamsize kMaxPlistBytes = 1024 * 1024;
constexpr int kMaxNesting = 64;

// A cursor over the XML text with the few moves a property list needs.
struct XmlCursor {
    std::string_view text;
    size_t at = 0;

    bool done() const { return at >= text.size(); }
    bool starts(std::string_view what) const { return text.substr(at).starts_with(what); }

    Error fail(std::string_view what) const {
        return make_error("malformed property list at byte " + std::to_string(at) + ": " + std::string(what));
    }

    void skip_space() {
        while (!done() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }

    // Skips white space, comments, processing instructions and declarations.
    Result<void> skip_misc() {
        for (;;) {
            skip_space();
            std::string_view close;
            if (starts("<!--"))
                close = "-->";
            else if (starts("<?"))
                close = "?>";
            else if (starts("<!"))
                close = ">";
            else
                return success();
            size_t end = text.find(close, at);
            if (end == std::string_view::npos) return fail("unterminated markup");
            at = end + close.size();
        }
    }

    // Reads "<name attrs>" or "<name attrs/>"; answers the name and whether
    // the element closed itself.
    Result<std::pair<std::string_view, bool>> open_tag() {
        if (!starts("<") || starts("</")) return fail("expected an element");
        size_t end = text.find('>', at);
        if (end == std::string_view::npos) return fail("unterminated tag");
        std::string_view inside = text.substr(at + 1, end - at - 1);
        bool self_closing = inside.ends_with('/');
        if (self_closing) inside.remove_suffix(1);
        std::string_view name = inside.substr(0, inside.find_first_of(" \t\r\n"));
        if (name.empty()) return fail("element without a name");
        at = end + 1;
        return std::pair{name, self_closing};
    }

    Result<void> close_tag(std::string_view name) {
        std::string expected = "</" + std::string(name);
        if (!starts(expected)) return fail("expected " + expected + ">");
        at += expected.size();
        skip_space();
        if (!starts(">")) return fail("expected " + expected + ">");
        ++at;
        return success();
    }

    // Character data up to the next "<", entities decoded.
    Result<std::string> text_content() {
        size_t end = text.find('<', at);
        if (end == std::string_view::npos) return fail("unterminated text");
        std::string_view raw = text.substr(at, end - at);
        at = end;
        return decode_entities(raw);
    }

    Result<std::string> decode_entities(std::string_view raw) const {
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            size_t semi = raw.find(';', i);
            if (semi == std::string_view::npos) return fail("unterminated entity");
            std::string_view entity = raw.substr(i + 1, semi - i - 1);
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.starts_with('#'))
                TRY(append_code_point(entity.substr(1), out));
            else
                return fail("unknown entity &" + std::string(entity) + ";");
            i = semi;
        }
        return out;
    }

    Result<void> append_code_point(std::string_view digits, std::string& out) const {
        int base = 10;
        if (digits.starts_with('x') || digits.starts_with('X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty() || digits.size() > 8) return fail("bad character reference");
        uint32_t code = 0;
        for (char ch : digits) {
            int digit = (ch >= '0' && ch <= '9')                 ? ch - '0'
                        : (base == 16 && ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                        : (base == 16 && ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                                 : -1;
            if (digit < 0) return fail("bad character reference");
            code = code * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
        }
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return fail("bad character reference");
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        return success();
    }

    // Skips one whole element (the value of a key that is not wanted).
    Result<void> skip_element(int depth = 0) {
        if (depth > kMaxNesting) return fail("nested too deeply");
        auto [name, self_closing] = TRY(open_tag());
        if (self_closing) return success();
        for (;;) {
            TRY(text_content());
            TRY(skip_misc());
            if (starts("</")) return close_tag(name);
            TRY(skip_element(depth + 1));
        }
    }
};

std::string_view trim(std::string_view text) {
    const char* space = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable) {
    std::filesystem::path macos = executable.parent_path();
    if (macos.filename() != "MacOS") return std::nullopt;
    std::filesystem::path contents = macos.parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    std::filesystem::path bundle = contents.parent_path();
    if (bundle.extension() != ".app") return std::nullopt;
    return bundle;
}

Result<std::string> read_plist_string(std::string_view xml, std::string_view key) {
    XmlCursor cursor{xml};
    TRY(cursor.skip_misc());
    auto [plist, plist_closed] = TRY(cursor.open_tag());
    if (plist != "plist" || plist_closed) return cursor.fail("expected <plist>");
    TRY(cursor.skip_misc());
    auto [dict, dict_closed] = TRY(cursor.open_tag());
    if (dict != "dict") return cursor.fail("expected <dict>");
    if (!dict_closed) {
        for (;;) {
            TRY(cursor.skip_misc());
            if (cursor.starts("</")) break;
            auto [key_tag, key_closed] = TRY(cursor.open_tag());
            if (key_tag != "key" || key_closed) return cursor.fail("expected <key>");
            std::string name = TRY(cursor.text_content());
            TRY(cursor.close_tag("key"));
            TRY(cursor.skip_misc());
            if (name != key) {
                TRY(cursor.skip_element());
                continue;
            }
            auto [value_tag, value_closed] = TRY(cursor.open_tag());
            if (value_tag != "string") return make_error("the value of " + name + " is not a string");
            if (value_closed) return std::string();
            std::string value = TRY(cursor.text_content());
            TRY(cursor.close_tag("string"));
            return value;
        }
    }
    return make_error("no key " + std::string(key));
}

Result<void> check_bundle_tree(const std::filesystem::path& bundle) {
    auto refuse = [](const std::filesystem::path& where) {
        return make_error(std::string(kLinkedBundleText) + ": " + where.string());
    };
    std::error_code ec;
    for (const std::filesystem::path& folder : {bundle, bundle / "Contents", bundle / "Contents" / "MacOS"}) {
        const auto status = std::filesystem::symlink_status(folder, ec);
        // A missing Contents/MacOS is the executable check's to report.
        if (status.type() == std::filesystem::file_type::not_found && folder != bundle) break;
        if (status.type() != std::filesystem::file_type::directory) return refuse(folder);
    }
    for (auto it = std::filesystem::recursive_directory_iterator(bundle, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const std::filesystem::path target = std::filesystem::read_symlink(it->path(), ec);
        if (ec || target.empty() || target.is_absolute()) return refuse(it->path());
        for (const auto& part : target)
            if (part == "..") return refuse(it->path());
    }
    if (ec) return refuse(bundle.string() + " (" + ec.message() + ")");
    return success();
}

Result<std::string> read_bundle_plist_key(const std::filesystem::path& bundle, std::string_view key) {
    const std::filesystem::path plist = bundle / "Contents" / "Info.plist";
    auto fail = [&](const std::string& detail) {
        return make_error("无法读取更新应用信息: " + plist.string() + ": " + detail);
    };
    std::ifstream in(plist, std::ios::binary);
    if (!in) return fail("cannot be opened");
    std::string text;
    text.resize(static_cast<size_t>(kMaxPlistBytes) + 1);
    in.read(text.data(), kMaxPlistBytes + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    if (static_cast<std::streamsize>(text.size()) > kMaxPlistBytes) return fail("larger than 1 MiB");
    auto value = read_plist_string(text, key);
    if (!value.ok()) return fail(value.error());
    return std::string(trim(*value));
}

}  // namespace tarnwick::updater
