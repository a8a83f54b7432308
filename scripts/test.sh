#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests (CTest), the front-end
# tests (Vitest), the end-to-end tests under Xvfb and the sanitizer run of the
# fuzz tests. Exits non-zero when any runner fails; each runner prints its own
# closing summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
source scripts/node_env.sh

jobs=$(nproc)
status=0

echo "== layer check"
python3 tools/check_layers.py || status=1

echo "== build"
bash scripts/configure.sh || exit 1
cmake --build build -j "$jobs" || exit 1

echo "== C++ tests"
ctest --test-dir build -j "$jobs" --output-on-failure -LE 'e2e|fuzz' || status=1

echo "== end-to-end tests (Xvfb)"
bash tests/e2e/run_e2e.sh || status=1
if ctest --test-dir build -N -L e2e 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ctest --test-dir build --output-on-failure -L e2e || status=1
fi

if [ -f ui/package.json ]; then
  echo "== front-end type check and lint"
  (cd ui && npx vue-tsc --noEmit && npx eslint --max-warnings 0 .) || status=1
  echo "== front-end tests"
  (cd ui && npx vitest run) || status=1
fi

if ctest --test-dir build -N -L fuzz 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  echo "== fuzz tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
    -DTARNWICK_WITH_GTK=OFF -DTARNWICK_BUILD_UI=OFF -DTARNWICK_BUILD_BENCH=OFF >/dev/null || exit 1
  cmake --build build-asan -j "$jobs" --target tarnwick_fuzz_tests || exit 1
  ctest --test-dir build-asan --output-on-failure -L fuzz || status=1
fi

if [ -x tools/check_generated.sh ]; then
  echo "== generated files are up to date"
  bash tools/check_generated.sh || status=1
fi

exit $status
