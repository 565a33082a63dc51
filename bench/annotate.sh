#!/usr/bin/env bash
# scripts/bench annotate : the stroke preview's cost per motion event on a 1920x1080 X server.
set -euo pipefail
CASTWICK_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$CASTWICK_ROOT/scripts/lib/display.sh"
trap stop_started EXIT
start_xvfb 1920x1080x24
"${CASTWICK_BENCH_BIN:?run through scripts/bench}/bench_annotate" "$@"
