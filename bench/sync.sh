#!/usr/bin/env bash
# scripts/bench sync SECONDS [--pauses N] [--mic pipe] [--stall lost|late] : flash and beep for
# SECONDS (default 60) on a 1280x720 screen with a private sound server. The engine records the
# microphone the window lists first, the server's default source: a null sink's monitor, into
# which bench_sync plays the bursts. With --mic pipe, a microphone that bench_sync feeds at a clock
# of its own instead; with --pauses, the recording is paused N times between the flashes; with
# --stall (pipe only), the microphone stalls once halfway.
set -euo pipefail
CASTWICK_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$CASTWICK_ROOT/scripts/lib/display.sh"
source "$CASTWICK_ROOT/scripts/lib/microphone.sh"
trap stop_started EXIT

bin=${CASTWICK_BENCH_BIN:?run through scripts/bench}/bench_sync
start_xvfb 1280x720x24
road=pulse
for arg in "$@"; do
  if [ "$arg" = pipe ]; then road=pipe; fi
done
if [ "$road" = pipe ]; then
  start_virtual_microphone
else
  start_virtual_microphone silent
fi
if [ $# -eq 0 ]; then
  set -- 60
fi
"$bin" "$@"
