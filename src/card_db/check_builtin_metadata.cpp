// Build step: reads the embedded card database exactly as the program does;
// a text that does not parse ends this step with a failure status and the
// reader's message, which fails the build.
#include <cstdio>

#include "card_db/builtin.hpp"

int main() {
    auto map = tarnwick::card_db::parse_builtin_metadata();
    std::printf("built-in card database: %zu records\n", map.size());
    return 0;
}
