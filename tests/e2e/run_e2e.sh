#!/usr/bin/env bash
# End-to-end tests: the real program under Xvfb, its web views driven through
# WebKitWebDriver by the Vitest suite in ui/e2e. Expects a finished build
# (build/src/lib/tarnwick, or TARNWICK_BINARY). Screenshots land in
# build/e2e-screenshots.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/node_env.sh
export TARNWICK_BINARY="${TARNWICK_BINARY:-$PWD/build/src/lib/tarnwick}"
if [ ! -x "$TARNWICK_BINARY" ]; then
  echo "end-to-end tests need the built program at $TARNWICK_BINARY" >&2
  exit 1
fi
cd ui
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" npx vitest run -c vitest.e2e.config.ts
