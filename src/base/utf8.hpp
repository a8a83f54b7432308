// UTF-8 well-formedness, shared by every reader of environment values, paths,
// file contents and log lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// True when the bytes are well-formed UTF-8: no overlong forms, surrogates or
// values past U+10FFFF.
bool is_valid_utf8(const char* data, size_t size);

// The bytes as UTF-8 text, decoded the way the WHATWG Encoding Standard
// decodes: well-formed sequences are kept, and each maximal subpart of an
// ill-formed one (a lead byte and the continuation bytes that still fitted
// it, or a lone byte that starts nothing) becomes one U+FFFD. So "C0 80"
// gives two, "ED A0 80" three, and a sequence cut short by the end one.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarnwick
