#!/usr/bin/env bash
# End-to-end tests: the real program under Xvfb, its web views driven through
# WebKitWebDriver by the Vitest suite in ui/e2e. Expects a finished build
# (build/src/lib/tarnwick, or TARNWICK_BINARY). Screenshots land in
# build/e2e-screenshots.
#
# The suite gets an X server and a session bus of its own: Xvfb picks a free
# display itself (-displayfd), so runs side by side never share one, and the
# programs never reach the bus of the desktop or CI job that runs the suite.
# Everything the suite starts runs in one session; when the suite ends, fails
# or runs out of time, whatever is still running in it is named and ended, so
# a run can never hang.
#
# Each test and hook has its own bound (ui/vitest.e2e.config.ts) and so does
# each of its waits (ui/e2e/program.ts). The bound of the whole run only
# catches a hang outside them: it grows with the number of test files,
# seconds_per_file each, room for a machine many times overloaded, so that it
# never measures the suite's speed (TARNWICK_E2E_TIMEOUT seconds replace it).
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/node_env.sh
export TARNWICK_BINARY="${TARNWICK_BINARY:-$PWD/build/src/lib/tarnwick}"
if [ ! -x "$TARNWICK_BINARY" ]; then
  echo "end-to-end tests need the built program at $TARNWICK_BINARY" >&2
  exit 1
fi
cd ui

seconds_per_file=1200
if [ "${TARNWICK_E2E_MEASURE:-}" = 1 ]; then pattern='*.measure.ts'; else pattern='*.e2e.ts'; fi
files=$(find e2e -maxdepth 1 -name "$pattern" | wc -l)
limit="${TARNWICK_E2E_TIMEOUT:-$((seconds_per_file * files))}"
work=$(mktemp -d)
xvfb_pid=""
display=""
suite_sid=""

# Whether the process is there and has not ended (a child of this script
# that ended stays a zombie until it is waited for).
live() {
  ps -o stat= -p "$1" 2>/dev/null | grep -qv '^Z'
}

# The live (not yet reaped) processes of the suite's session.
session_members() {
  ps -e -o pid=,sid=,stat= | awk -v sid="$1" '$2 == sid && $3 !~ /^Z/ { print $1 }'
}

end_session() {
  local sid=$1 left i
  left=$(session_members "$sid")
  [ -z "$left" ] && return
  # shellcheck disable=SC2086
  kill -TERM $left 2>/dev/null
  for i in $(seq 1 50); do
    left=$(session_members "$sid")
    [ -z "$left" ] && return
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $left 2>/dev/null
}

# SIGTERM lets the X server remove its socket (/tmp/.X11-unix/X<n>) and lock
# file as it ends; SIGKILL, which leaves them behind, only when it has not
# ended within 10 s.
end_xvfb() {
  local i
  kill -TERM "$xvfb_pid" 2>/dev/null
  for i in $(seq 1 100); do
    live "$xvfb_pid" || break
    sleep 0.1
  done
  if live "$xvfb_pid"; then
    echo "Xvfb :$display did not end within 10 s of SIGTERM; killed, its socket stays behind" >&2
    kill -KILL "$xvfb_pid" 2>/dev/null
  fi
  wait "$xvfb_pid" 2>/dev/null
}

cleanup() {
  [ -n "$suite_sid" ] && end_session "$suite_sid"
  [ -n "$xvfb_pid" ] && end_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
# Xvfb writes the display number once it accepts connections; a loaded
# machine may take a while.
for i in $(seq 1 600); do
  display=$(head -n 1 "$work/display" 2>/dev/null)
  [ -n "$display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

# setsid makes the suite's first process the leader of a new session (a
# background job of this script is never a group leader, so setsid does not
# fork), and every process the tests start inherits that session.
DISPLAY=":$display" NO_AT_BRIDGE=1 setsid \
  timeout --foreground --kill-after=10 "$limit" \
  dbus-run-session -- npx vitest run -c vitest.e2e.config.ts ${TARNWICK_E2E_FILTER:-} &
suite_sid=$!
wait "$suite_sid"
status=$?
[ "$status" -eq 124 ] && echo "end-to-end tests did not finish within $limit s" >&2

# Helpers whose bus or parent just went away end on their own in a moment;
# what is still there after that was left behind by a test.
for i in $(seq 1 50); do
  left=$(session_members "$suite_sid")
  [ -z "$left" ] && break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "still running after the end-to-end tests (now ended):" >&2
  # shellcheck disable=SC2086
  ps -o pid=,args= -p "$(echo $left | tr ' ' ',')" >&2
fi
exit "$status"
