#!/usr/bin/env bash
# Configures the build folder the one way both the run and the test command
# use, so neither rebuilds everything after the other: optimised as the
# program runs, without debug information (a full build with it takes over a
# gigabyte, more than a small test machine may have free). Extra arguments go
# to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" "$@" >/dev/null
