/*
 * Keeps a mutex-guarded list of allowed folders, each either recursive or not, and checks
 * requested asset paths against it. It also converts text to and from percent-encoding. A path is
 * resolved to its real location before the check, so links cannot lead out of an allowed folder.
 */
#include "shell/asset_scope.hpp"

#include <cstdlib>
#include <system_error>

#include "base/utf8.hpp"

namespace tarnwick::shell {

namespace fs = std::filesystem;

namespace {

bool has_parent_component(const fs::path& path) {
    for (const auto& part : path) {
        if (part == "..") return true;
    }
    return false;
}

// The check compares components one by one. With folder /a/b, the file /a/b/c/d.png matches /, a
// and b, and c is left over, so the result is true. The file /a/b itself has nothing left over, so
// the result is false. When recursive is false, the file's parent must equal the folder exactly.
bool is_inside(const fs::path& folder, const fs::path& file, bool recursive) {
    if (!recursive) return file.parent_path() == folder;
    auto f = folder.begin();
    auto p = file.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (p == file.end() || *f != *p) return false;
    }
    return p != file.end();
}

}  // namespace

Result<void> scope_allow(AssetScope& scope, const fs::path& folder, bool recursive) {
    const std::string text = folder.string();
    if (text.empty()) return make_error("cannot allow an empty path in the asset scope");
    if (!is_valid_utf8(text.data(), text.size()) || text.find('\0') != std::string::npos)
        return make_error("cannot allow a path that is not valid UTF-8 in the asset scope: " + text);
    std::error_code ec;
    // Relative folders are made absolute against the current directory at the time they are
    // allowed, not at the time of lookup.
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) return make_error("cannot allow " + text + " in the asset scope: " + ec.message());
    std::lock_guard lock(scope.mutex);
    // The folder is only normalized lexically here. Links are resolved later, in scope_resolve.
    scope.folders.push_back(AllowedFolder{absolute.lexically_normal(), recursive});
    return success();
}

Result<fs::path> scope_resolve(AssetScope& scope, std::string_view requested_path) {
    fs::path requested{std::string(requested_path)};
    if (requested.empty() || !requested.is_absolute()) return make_error("asset path is not absolute");
    // A ".." is refused on sight: no legitimate address of ours carries one.
    if (has_parent_component(requested)) return make_error("asset path leaves its folder");
    std::error_code ec;
    // canonical fails on a path that does not exist, so a missing file is reported as not found
    // before any folder is tried.
    fs::path real = fs::canonical(requested, ec);
    if (ec) return make_error("asset not found");
    if (!fs::is_regular_file(real, ec)) return make_error("asset is not a regular file");

    std::vector<AllowedFolder> folders;
    {
        std::lock_guard lock(scope.mutex);
        folders = scope.folders;
    }
    for (const auto& allowed : folders) {
        // The folder itself may be reached through links (a temporary folder
        // often is); compare real paths on both sides.
        fs::path real_folder = fs::weakly_canonical(allowed.folder, ec);
        // A folder that cannot be resolved is skipped, and the remaining folders are still tried.
        if (ec) continue;
        if (is_inside(real_folder, real, allowed.recursive)) return real;
    }
    return make_error("asset path is not allowed");
}

// Only the RFC 3986 unreserved characters stay as they are. Every other byte becomes %XY in
// uppercase hex; a space (0x20) gives 0x20>>4 = 2 and 0x20&15 = 0, so "%20".
std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Result<std::string> percent_decode(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the %. With "%4" the size is 2, and i+2 = 2 is not
        // below it, so the escape is refused.
        if (i + 2 >= text.size()) return make_error("malformed percent escape");
        int hi = digit(text[i + 1]);
        int lo = digit(text[i + 2]);
        if (hi < 0 || lo < 0) return make_error("malformed percent escape");
        // Hex digits are accepted in either case: "%2f" gives 2*16+15 = 47, which is '/'.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace tarnwick::shell
