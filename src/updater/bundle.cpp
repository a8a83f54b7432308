#include "updater/bundle.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "updater/descriptor.hpp"
#include "updater/image.hpp"

namespace tarnwick::updater {
namespace {

// An Info.plist is a few kilobytes; a bigger one is not read.
constexpr size_t kMaxPlistBytes = 1024 * 1024;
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

Error plist_error(const std::filesystem::path& plist, const std::string& detail) {
    return make_error("无法读取更新应用信息: " + plist.string() + ": " + detail);
}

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

Result<std::string> read_plist_file_key(int file, std::string_view key) {
    std::string text = TRY(read_descriptor(file, kMaxPlistBytes, "larger than 1 MiB"));
    std::string value = TRY(read_plist_string(text, key));
    return std::string(trim(value));
}

namespace {

constexpr mode_t kAnyExecuteBit = 0111;

// True for the failures that say nothing of the file opened, only that this
// process or the system may open no more files.
bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// The value of `key` in the Info.plist of the bundle at `bundle`, relative to
// `folder` (AT_FDCWD for a path); `shown` names the bundle in the texts.
// `open_error`, when given, receives the system's reason when the file could
// not be opened.
Result<std::string> read_plist_key_at(int folder, const std::filesystem::path& bundle, std::string_view key,
                                      const std::filesystem::path& shown, int* open_error = nullptr) {
    const std::filesystem::path plist = bundle / "Contents" / "Info.plist";
    const std::filesystem::path shown_plist = shown / "Contents" / "Info.plist";
    // Non-blocking, so that a pipe in its place cannot hold the reader.
    OwnedFd file(::openat(folder, plist.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        if (open_error != nullptr) *open_error = error;
        if (out_of_descriptors(error)) return plist_error(shown_plist, os_error_text(error));
        return plist_error(shown_plist, "cannot be opened");
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return plist_error(shown_plist, "not a regular file");
    auto value = read_plist_file_key(file.get(), key);
    if (!value.ok()) return plist_error(shown_plist, value.error());
    return value;
}

Error refuse_linked(const std::filesystem::path& where) {
    return make_error(std::string(kLinkedBundleText) + ": " + where.string());
}

// An entry that could not be checked: refused as a link when a link or
// something else stood where a folder was expected, otherwise for the
// system's reason, such as too many open files.
Error unchecked(const std::filesystem::path& where, int error) {
    if (error == ELOOP || error == ENOTDIR) return refuse_linked(where);
    return make_error("无法检查更新应用: " + where.string() + ": " + os_error_text(error));
}

// Opens the folder `name` of `folder` without following a link; -1 and
// errno when it cannot.
OwnedFd open_inner_folder(int folder, const char* name) {
    return OwnedFd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Every entry below the open folder is a file, a folder or a link that stays
// inside the bundle. Nothing is followed. `names_above` counts the names of the
// open folder's path from the image's top, the bundle's own included; no
// entry may have more than unpacking allows (kMaxUnpackDepth), so the walk
// holds at most that many folders open.
Result<void> check_tree_below(int folder, const std::filesystem::path& shown, uint64_t names_above) {
    auto names = list_folder(folder);
    if (!names.ok()) return make_error("无法检查更新应用: " + shown.string() + ": " + names.error());
    for (const std::string& name : *names) {
        const std::filesystem::path where = shown / name;
        if (names_above + 1 > kMaxUnpackDepth)
            return make_error(path_too_deep_text(kMaxUnpackDepth, where.string()));
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return unchecked(where, errno);
        if (S_ISLNK(info.st_mode)) {
            std::string target(PATH_MAX, '\0');
            ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
            if (length < 0) return unchecked(where, errno);
            if (length == 0 || static_cast<size_t>(length) >= target.size()) return refuse_linked(where);
            target.resize(static_cast<size_t>(length));
            if (target.starts_with('/')) return refuse_linked(where);
            for (const auto& part : std::filesystem::path(target))
                if (part == "..") return refuse_linked(where);
        } else if (S_ISDIR(info.st_mode)) {
            OwnedFd inner = open_inner_folder(folder, name.c_str());
            if (!inner.valid()) return unchecked(where, errno);
            TRY(check_tree_below(inner.get(), where, names_above + 1));
        } else if (!S_ISREG(info.st_mode)) {
            return refuse_linked(where);
        }
    }
    return success();
}

// The bundle `name` in `folder` is a real folder whose Contents and
// Contents/MacOS are real folders (a missing one is the executable check's
// to report) and whose links all stay inside it.
Result<void> check_bundle_tree_at(int folder, const std::string& name, const std::filesystem::path& shown) {
    OwnedFd bundle = open_inner_folder(folder, name.c_str());
    if (!bundle.valid()) return unchecked(shown, errno);
    int inner = bundle.get();
    OwnedFd level;
    std::filesystem::path where = shown;
    for (const char* part : {"Contents", "MacOS"}) {
        struct stat info {};
        if (::fstatat(inner, part, &info, AT_SYMLINK_NOFOLLOW) != 0) break;
        where /= part;
        if (!S_ISDIR(info.st_mode)) return refuse_linked(where);
        OwnedFd next = open_inner_folder(inner, part);
        if (!next.valid()) return unchecked(where, errno);
        level = std::move(next);
        inner = level.get();
    }
    level.reset();
    return check_tree_below(bundle.get(), shown, 1);
}

Result<std::string> checked_executable_at(int folder, const std::string& name,
                                          const std::filesystem::path& shown) {
    std::string executable = TRY(read_plist_key_at(folder, name, "CFBundleExecutable", shown));
    const Error invalid = make_error("更新应用缺少有效的可执行文件");
    if (executable.empty() || executable == "." || executable == ".." ||
        executable.find('/') != std::string::npos)
        return invalid;
    const std::filesystem::path file = std::filesystem::path(name) / "Contents" / "MacOS" / executable;
    struct stat info {};
    if (::fstatat(folder, file.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & kAnyExecuteBit) == 0)
        return invalid;
    return executable;
}

}  // namespace

Result<std::string> read_bundle_plist_key(const std::filesystem::path& bundle, std::string_view key) {
    return read_plist_key_at(AT_FDCWD, bundle, key, bundle);
}

Result<FoundBundle> find_bundle_at(int image, const std::filesystem::path& shown,
                                   std::string_view identifier) {
    auto names = list_folder(image);
    if (!names.ok()) return make_error(names.error());
    for (const std::string& name : *names) {
        if (std::filesystem::path(name).extension() != ".app") continue;
        // An entry that cannot be read is skipped, but not when the reason
        // is this process's: with no descriptor left, the answer would name
        // the wrong cause.
        int open_error = 0;
        auto found = read_plist_key_at(image, name, "CFBundleIdentifier", shown / name, &open_error);
        if (out_of_descriptors(open_error)) return make_error(found.error());
        if (!found.ok() || *found != identifier) continue;
        TRY(check_bundle_tree_at(image, name, shown / name));
        std::string executable = TRY(checked_executable_at(image, name, shown / name));
        auto version = read_plist_key_at(image, name, kVersionKey, shown / name);
        return FoundBundle{name, std::move(executable), version.ok() ? *version : std::string()};
    }
    return make_error("更新镜像中未找到匹配的 Tarnwick 应用");
}

}  // namespace tarnwick::updater
