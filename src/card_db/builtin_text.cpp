// Places the committed card database in the read-only data of the program
// with the assembler's .incbin: no giant source array to compile, and the
// object is rebuilt whenever the data file changes. The zero bytes after the
// text let the JSON parser read it in place.
#include <simdjson.h>

#include <string_view>

#include "card_db/builtin.hpp"

#ifndef TARNWICK_CARD_METADATA_FILE
#error "TARNWICK_CARD_METADATA_FILE must name the built-in card database"
#endif

static_assert(simdjson::SIMDJSON_PADDING <= 64, "the embedded text carries 64 bytes of padding");

__asm__(
    ".pushsection .rodata.tarnwick_card_metadata,\"a\",@progbits\n"
    ".balign 64\n"
    ".global tarnwick_card_metadata_begin\n"
    ".type tarnwick_card_metadata_begin, @object\n"
    "tarnwick_card_metadata_begin:\n"
    ".incbin \"" TARNWICK_CARD_METADATA_FILE
    "\"\n"
    ".global tarnwick_card_metadata_end\n"
    "tarnwick_card_metadata_end:\n"
    ".fill 64, 1, 0\n"
    ".popsection\n");

extern "C" const char tarnwick_card_metadata_begin[];
extern "C" const char tarnwick_card_metadata_end[];

namespace tarnwick::card_db {

std::string_view builtin_metadata_text() {
    return std::string_view(tarnwick_card_metadata_begin,
                            static_cast<size_t>(tarnwick_card_metadata_end - tarnwick_card_metadata_begin));
}

}  // namespace tarnwick::card_db
