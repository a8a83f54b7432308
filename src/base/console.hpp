// Console logging: one line per message, information to standard output,
// failures to standard error. The texts (with their "[Prefix] ") are fixed by
// the callers; this file only guarantees that a line is written whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class Stream { Out, Err };

void console_out(std::string_view line);
void console_err(std::string_view line);

// Tests capture console lines; passing an empty function restores the default.
using ConsoleSink = std::function<void(Stream, std::string_view)>;
void set_console_sink(ConsoleSink sink);

}  // namespace tarnwick
