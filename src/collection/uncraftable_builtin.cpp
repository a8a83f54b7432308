// The built-in uncraftable-card list, placed in the program's read-only data
// with the assembler's .incbin, like the built-in card database.
#include <string_view>

#include "collection/uncraftable.hpp"

#ifndef TARNWICK_UNCRAFTABLE_FILE
#error "TARNWICK_UNCRAFTABLE_FILE must name the built-in uncraftable-card list"
#endif

__asm__(
    ".pushsection .rodata.tarnwick_uncraftable,\"a\",@progbits\n"
    ".balign 64\n"
    ".global tarnwick_uncraftable_begin\n"
    "tarnwick_uncraftable_begin:\n"
    ".incbin \"" TARNWICK_UNCRAFTABLE_FILE
    "\"\n"
    ".global tarnwick_uncraftable_end\n"
    "tarnwick_uncraftable_end:\n"
    ".fill 64, 1, 0\n"
    ".popsection\n");

extern "C" const char tarnwick_uncraftable_begin[];
extern "C" const char tarnwick_uncraftable_end[];

namespace tarnwick::collection {

std::string_view builtin_uncraftable_json() {
    return std::string_view(tarnwick_uncraftable_begin,
                            static_cast<size_t>(tarnwick_uncraftable_end - tarnwick_uncraftable_begin));
}

}  // namespace tarnwick::collection
