// The link opener: web, mail and telephone addresses go to the system's
// default handler (xdg-open), or to the program named by TARNWICK_OPENER.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/child_process.hpp"
#include "shell/asset_scope.hpp"
#include "shell/shell.hpp"

namespace tarnwick::shell {

namespace {

bool allowed_address(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Control characters and spaces have no place in an address and could
    // confuse the handler that parses it.
    for (unsigned char c : url) {
        if (c < 0x21 || c == 0x7f) return false;
    }
    std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
    if (scheme == "mailto" || scheme == "tel") return !rest.empty();
    return false;
}

}  // namespace

Result<void> open_url(std::string_view url) {
    std::string address(url);
    if (!allowed_address(url)) return make_error("Not allowed to open url " + address);
    const char* replacement = std::getenv("TARNWICK_OPENER");
    std::string program = replacement != nullptr && *replacement ? replacement : "xdg-open";
    ChildCommand command;
    command.program = program;
    command.args = {address};
    command.lookup = ProgramLookup::OurPath;
    StartedChild child = start_child(command);
    if (child.error)
        return make_error("Failed to open url " + address + ": " + std::strerror(child.error->os_error));
    // The handler is reaped in the background so no zombie stays behind.
    (void)reap_in_background(child.pid);
    return success();
}

std::string convert_file_src(const std::filesystem::path& file) {
    return "asset://localhost/" + percent_encode(file.string());
}

}  // namespace tarnwick::shell
