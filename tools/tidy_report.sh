#!/usr/bin/env bash
# Reports long and tangled functions in the C++ sources a change touches:
# clang-tidy's function-size and cognitive-complexity checks, run on the
# files changed in the working tree and in the last commit (or since the
# revision given as the first argument). A report only: it always exits 0,
# so a function worth splitting is pointed at, never a reason to fail a run.
set -uo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-tidy >/dev/null 2>&1 || [ ! -f build/compile_commands.json ]; then
  echo "tidy report: skipped (needs clang-tidy and build/compile_commands.json)"
  exit 0
fi

base="${1:-HEAD~1}"
git rev-parse -q --verify "$base^{commit}" >/dev/null || base=HEAD
mapfile -t files < <({ git diff --name-only "$base" -- 'src/*.cpp' 'scanner/*.cpp'; \
                       git ls-files --others --exclude-standard -- 'src/*.cpp' 'scanner/*.cpp'; } |
                     sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if ((${#files[@]} == 0)); then
  echo "tidy report: no changed C++ source"
  exit 0
fi

checks='-*,readability-function-size,readability-function-cognitive-complexity'
config='{CheckOptions: [
  {key: readability-function-size.LineThreshold, value: 80},
  {key: readability-function-size.StatementThreshold, value: 120},
  {key: readability-function-size.NestingThreshold, value: 5},
  {key: readability-function-cognitive-complexity.Threshold, value: 40},
  {key: readability-function-cognitive-complexity.IgnoreMacros, value: true}]}'
echo "tidy report: ${#files[@]} changed file(s) since $(git rev-parse --short "$base")"
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -I{} clang-tidy -p build --quiet --checks="$checks" --config="$config" {} 2>/dev/null |
  grep -E 'warning: function .* (exceeds|has cognitive complexity)' | sed 's#^.*/\(src\|scanner\)/#\1/#' | sort -u
echo "tidy report: done (a report, never a failure)"
exit 0
