#!/usr/bin/env bash
# scripts/bench pace [--load] [CORES] : one minute of a busy 1920x1080 screen with the virtual
# microphone, on two cores (or CORES) shared with the X server, as on a machine with two free
# cores. With --load one busy loop runs on each of those cores beside it, for the whole run.
set -euo pipefail
CASTWICK_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$CASTWICK_ROOT/scripts/lib/display.sh"
source "$CASTWICK_ROOT/scripts/lib/microphone.sh"
trap stop_started EXIT

bin=${CASTWICK_BENCH_BIN:?run through scripts/bench}/bench_pace
load=0
if [ "${1:-}" = "--load" ]; then
  load=1
  shift
fi
cores=${1:-2}
cpus="0-$((cores - 1))"
start_xvfb 1920x1080x24
taskset -pc "$cpus" "${CASTWICK_STARTED_PIDS[-1]}" >/dev/null
start_virtual_microphone
if [ "$load" = 1 ]; then
  for cpu in $(seq 0 $((cores - 1))); do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    CASTWICK_STARTED_PIDS+=($!)
  done
  echo "# 1920x1080 on $cores cores, one busy loop on each" >&2
else
  echo "# 1920x1080 on $cores cores" >&2
fi
taskset -c "$cpus" "$bin"
