#!/usr/bin/env bash
# scripts/bench editor : the frame editor over a long frame cache, on its own X server.
set -euo pipefail
CASTWICK_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$CASTWICK_ROOT/scripts/lib/display.sh"
trap stop_started EXIT
start_xvfb 1920x1080x24
"${CASTWICK_BENCH_BIN:?run through scripts/bench}/bench_editor" "$@"
