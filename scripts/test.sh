#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests (CTest), the front-end
# tests (Vitest), the end-to-end tests under Xvfb and the sanitizer run of the
# fuzz tests. Exits non-zero when any runner fails. Each runner prints its own
# output as it goes; the run ends with a summary that names every runner and
# test that failed, so the last lines of a CI log always say what went wrong.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
source scripts/node_env.sh

jobs=$(nproc)
status=0
logs=build/test-logs
failures=()

# failed STAGE [DETAIL...]: records a failed runner and what it said about it.
failed() {
  status=1
  failures+=("$1")
  shift
  local line
  for line in "$@"; do failures+=("    $line"); done
}

# The tests the last ctest run in build directory $1 reported as failed.
ctest_failures() {
  local list="$1/Testing/Temporary/LastTestsFailed.log"
  [ -f "$list" ] && cut -d: -f2- "$list"
}

# The failing files and tests, and the first error lines, of a Vitest log.
vitest_failures() {
  grep -E '^ *(FAIL |×|✗|(Assertion)?Error:|Error: |Test Files |Tests )' "$1" | head -n 40
}

echo "== layer check"
python3 tools/check_layers.py || failed "layer check"

echo "== build"
bash scripts/configure.sh || exit 1
cmake --build build -j "$jobs" || exit 1
mkdir -p "$logs"

echo "== C++ tests"
if ! ctest --test-dir build -j "$jobs" --output-on-failure -LE 'e2e|fuzz'; then
  mapfile -t names < <(ctest_failures build)
  failed "C++ tests" "${names[@]}"
fi

echo "== end-to-end tests (Xvfb)"
if ! bash tests/e2e/run_e2e.sh 2>&1 | tee "$logs/e2e.log"; then
  mapfile -t lines < <(vitest_failures "$logs/e2e.log")
  failed "end-to-end tests" "${lines[@]}"
fi
if ctest --test-dir build -N -L e2e 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  if ! xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ctest --test-dir build --output-on-failure -L e2e; then
    mapfile -t names < <(ctest_failures build)
    failed "C++ end-to-end tests" "${names[@]}"
  fi
fi

if [ -f ui/package.json ]; then
  echo "== front-end type check and lint"
  (cd ui && npx vue-tsc --noEmit && npx eslint --max-warnings 0 .) || failed "front-end type check and lint"
  echo "== front-end tests"
  if ! (cd ui && npx vitest run) 2>&1 | tee "$logs/ui.log"; then
    mapfile -t lines < <(vitest_failures "$logs/ui.log")
    failed "front-end tests" "${lines[@]}"
  fi
fi

if ctest --test-dir build -N -L fuzz 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  echo "== fuzz tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  # The sanitizer build's own output goes to a log, shown only when it fails.
  if ! { cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
           -DTARNWICK_WITH_GTK=OFF -DTARNWICK_BUILD_UI=OFF -DTARNWICK_BUILD_BENCH=OFF &&
         cmake --build build-asan -j "$jobs" --target tarnwick_fuzz_tests; } >"$logs/asan-build.log" 2>&1; then
    tail -n 60 "$logs/asan-build.log"
    failed "sanitizer build (log: $logs/asan-build.log)"
  elif ! ctest --test-dir build-asan --output-on-failure -L fuzz; then
    mapfile -t names < <(ctest_failures build-asan)
    failed "fuzz tests" "${names[@]}"
  fi
fi

if [ -x tools/check_generated.sh ]; then
  echo "== generated files are up to date"
  bash tools/check_generated.sh || failed "generated files"
fi

echo "== function size and complexity of changed files (a report)"
bash tools/tidy_report.sh

echo "== summary"
if [ "$status" -eq 0 ]; then
  echo "every runner passed"
else
  echo "FAILED:"
  printf '  %s\n' "${failures[@]}"
fi
exit $status
