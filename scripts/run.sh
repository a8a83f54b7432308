#!/usr/bin/env bash
# Builds Tarnwick and starts it on its built-in defaults. Without a display it
# says so and exits non-zero, unless TARNWICK_XVFB=1 asks to run under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/node_env.sh
bash scripts/configure.sh
cmake --build build -j "$(nproc)" --target tarnwick tarnwick-scanner-mac
export TARNWICK_SCANNER_HELPER="${TARNWICK_SCANNER_HELPER:-$PWD/build/scanner/tarnwick-scanner-mac}"
if [ -z "${DISPLAY:-}" ] && [ "${TARNWICK_SHELL:-}" != headless ]; then
  if [ "${TARNWICK_XVFB:-0}" = 1 ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" build/src/lib/tarnwick
  fi
  echo "Tarnwick needs a display: set DISPLAY, or run with TARNWICK_XVFB=1 (Xvfb) or TARNWICK_SHELL=headless." >&2
  exit 2
fi
exec build/src/lib/tarnwick
