#!/usr/bin/env bash
# scripts/bench capture : the engine against ffmpeg's x11grab on a busy screen at three sizes,
# each on its own X server and on as many cores as the target names (2 for 1080p, 8 for 4K).
# Arguments SIZE:CORES (e.g. 3840x2160:8) run only those. A size that fails does not keep the
# others from running; the script then ends with a failure. One line per size, then one over all
# of them (the form is at the top of bench/capture.cpp).
set -euo pipefail
CASTWICK_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$CASTWICK_ROOT/scripts/lib/display.sh"
trap stop_started EXIT

bin=${CASTWICK_BENCH_BIN:?run through scripts/bench}/bench_capture
have=$(nproc)
specs=("$@")
[ ${#specs[@]} -gt 0 ] || specs=(1920x1080:2 2560x1440:4 3840x2160:8)
failed=()
lines=()
for spec in "${specs[@]}"; do
  size=${spec%%:*}
  cores=${spec##*:}
  [ "$cores" -le "$have" ] || cores=$have
  cpus="0-$((cores - 1))"
  echo "# $size on $cores cores" >&2
  out=""
  if start_xvfb "${size}x24" &&
    # The X server shares the cores with the recorder, as it would on a machine of that size.
    taskset -pc "$cpus" "${CASTWICK_STARTED_PIDS[-1]}" >/dev/null &&
    out=$(taskset -c "$cpus" "$bin" "$size"); then
    echo "$out"
    lines+=("${out##*$'\n'}")
  else
    # What a failing run said is shown too: it tells why.
    [ -z "$out" ] || echo "$out"
    echo "# $size failed" >&2
    failed+=("$size")
  fi
  stop_started
done
if [ ${#lines[@]} -gt 0 ]; then
  printf '%s\n' "${lines[@]}" | awk '
    {
      size = $2; sub(":", "", size)
      for (i = 1; i <= NF; i++) {
        if ($i == "faults/frame;") faults = $(i - 1)
        if ($i == "ratio") { def = $(i + 1); fast = $(i + 4) }
      }
      if (n == 0 || def + 0 > max_def) { max_def = def + 0; at_def = size }
      if (n == 0 || fast + 0 > max_fast) { max_fast = fast + 0; at_fast = size }
      if (n == 0 || faults + 0 > max_faults) { max_faults = faults + 0; at_faults = size }
      n++
    }
    END {
      printf "capture all: highest ratio %.2f to default (%s), %.2f to level 1 (%s); most faults %d/frame (%s)\n",
        max_def, at_def, max_fast, at_fast, max_faults, at_faults
    }'
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "# failed: ${failed[*]}" >&2
  exit 1
fi
