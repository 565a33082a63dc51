#!/usr/bin/env bash
# scripts/bench capture : the engine against ffmpeg's x11grab on a busy screen at three sizes,
# each on its own X server and on as many cores as the target names (2 for 1080p, 8 for 4K).
# Arguments SIZE:CORES (e.g. 3840x2160:8) run only those.
set -euo pipefail
CASTWICK_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$CASTWICK_ROOT/scripts/lib/display.sh"
trap stop_started EXIT

bin=${CASTWICK_BENCH_BIN:?run through scripts/bench}/bench_capture
have=$(nproc)
specs=("$@")
[ ${#specs[@]} -gt 0 ] || specs=(1920x1080:2 2560x1440:4 3840x2160:8)
for spec in "${specs[@]}"; do
  size=${spec%%:*}
  cores=${spec##*:}
  [ "$cores" -le "$have" ] || cores=$have
  cpus="0-$((cores - 1))"
  start_xvfb "${size}x24"
  # The X server shares the cores with the recorder, as it would on a machine of that size.
  taskset -pc "$cpus" "${CASTWICK_STARTED_PIDS[-1]}" >/dev/null
  echo "# $size on $cores cores" >&2
  taskset -c "$cpus" "$bin" "$size"
  stop_started
done
