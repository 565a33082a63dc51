#!/usr/bin/env bash
# scripts/bench sync SECONDS [--pauses N] [--stall lost|late] : flash and beep for SECONDS (default
# 60) on a 1280x720 screen, with a private sound server whose microphone bench_sync feeds at a clock
# of its own; with --pauses, the recording is paused N times between the flashes; with --stall, the
# microphone stalls once halfway.
set -euo pipefail
CASTWICK_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$CASTWICK_ROOT/scripts/lib/display.sh"
source "$CASTWICK_ROOT/scripts/lib/microphone.sh"
trap stop_started EXIT

bin=${CASTWICK_BENCH_BIN:?run through scripts/bench}/bench_sync
start_xvfb 1280x720x24
start_virtual_microphone
if [ $# -eq 0 ]; then
  set -- 60
fi
"$bin" "$@"
