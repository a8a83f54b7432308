// Process entry: the program takes no command-line options.
#include "lib/app.hpp"

int main() {
    tarnwick::prepare_process();
    tarnwick::run_app();
}
