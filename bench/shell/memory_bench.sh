#!/usr/bin/env bash
# Memory of the running program with the HUD up: the proportional set size
# (PSS) of the program and every process it started (its web processes, the
# network process), summed. Runs the HUD's end-to-end file (the real program
# under Xvfb, a real Power.log replayed into a stand-in game) and samples the
# sum every 200 ms while it runs; prints the median and the peak of the
# samples taken once the program had its web processes. Budget: 250 MB.
# Expects a finished build, as the end-to-end runner does.
set -uo pipefail
cd "$(dirname "$0")/../.."
log=$(mktemp)
samples=$(mktemp)
trap 'rm -f "$log" "$samples"' EXIT

# Every descendant of a process, itself included.
tree_of() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_of "$child"; done
}

# The summed PSS in kB of a process tree, and how many of its processes are web processes.
tree_pss() {
  local total=0 web=0 pid kb
  for pid in $(tree_of "$1"); do
    kb=$(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup 2>/dev/null)
    [ -n "$kb" ] && total=$((total + kb))
    grep -q WebKitWebProcess /proc/"$pid"/cmdline 2>/dev/null && web=$((web + 1))
  done
  echo "$total $web"
}

TARNWICK_E2E_FILTER=hud bash tests/e2e/run_e2e.sh >"$log" 2>&1 &
runner=$!
while kill -0 "$runner" 2>/dev/null; do
  for pid in $(pgrep -u "$(id -u)" -x tarnwick); do
    # Only programs of this run: their binary is this worktree's build.
    [ "$(readlink /proc/"$pid"/exe 2>/dev/null)" = "$PWD/build/src/lib/tarnwick" ] || continue
    read -r kb web <<<"$(tree_pss "$pid")"
    [ "$web" -gt 0 ] && echo "$kb $web" >>"$samples"
  done
  sleep 0.2
done
wait "$runner"
status=$?
if [ -s "$samples" ]; then
  sort -n "$samples" | awk '
    { kb[NR] = $1; web[NR] = $2 }
    END {
      printf "[memory] program and web processes with the HUD up: median %.1f MB, peak %.1f MB PSS over %d samples (web processes: %d at the peak; budget 250 MB)\n",
        kb[int((NR + 1) / 2)] / 1024, kb[NR] / 1024, NR, web[NR]
    }'
else
  echo "[memory] no sample: the program never ran with a web process" >&2
  status=1
fi
[ "$status" -eq 0 ] || { echo "the HUD end-to-end test failed; its output:" >&2; tail -n 60 "$log" >&2; }
exit "$status"
