// UTF-8 well-formedness, shared by every reader of environment values, paths,
// file contents and log lines.
#pragma once

#include <cstddef>

namespace tarnwick {

// True when the bytes are well-formed UTF-8: no overlong forms, surrogates or
// values past U+10FFFF.
bool is_valid_utf8(const char* data, size_t size);

}  // namespace tarnwick
