#!/usr/bin/env bash
# scripts/bench pace [--load] [CORES] : one minute of a busy 1920x1080 screen with the virtual
# microphone, on two cores (or CORES) shared with the X server, as on a machine with two free
# cores. With --load one busy loop runs on each of those cores while it records.
set -euo pipefail
CASTWICK_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$CASTWICK_ROOT/scripts/lib/display.sh"
source "$CASTWICK_ROOT/scripts/lib/microphone.sh"
trap stop_started EXIT

bin=${CASTWICK_BENCH_BIN:?run through scripts/bench}/bench_pace
args=()
if [ "${1:-}" = "--load" ]; then
  args=(--load)
  shift
fi
cores=${1:-2}
cpus="0-$((cores - 1))"
start_xvfb 1920x1080x24
taskset -pc "$cpus" "${CASTWICK_STARTED_PIDS[-1]}" >/dev/null
start_virtual_microphone
echo "# 1920x1080 on $cores cores" >&2
taskset -c "$cpus" "$bin" "${args[@]}"
