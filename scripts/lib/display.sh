# A private X server (and tray host) for tests and benchmarks; stops only what it started.
# shellcheck shell=bash

CASTWICK_STARTED_PIDS=()
CASTWICK_STARTED_GROUPS=()  # leaders of process groups started with setsid (pipelines)
CASTWICK_STARTED_DIRS=()    # private folders of what we started, removed once it has ended

# Runs from EXIT traps under `set -e`: every step may fail (a process that already ended) and the
# cleanup still goes on to the end.
stop_started() {
  local pid
  for pid in "${CASTWICK_STARTED_GROUPS[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  CASTWICK_STARTED_GROUPS=()
  for pid in "${CASTWICK_STARTED_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${CASTWICK_STARTED_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  CASTWICK_STARTED_PIDS=()
  local dir
  for dir in "${CASTWICK_STARTED_DIRS[@]}"; do
    rm -rf "$dir" || true
  done
  CASTWICK_STARTED_DIRS=()
}

# start_xvfb [GEOMETRY] : starts Xvfb on a display number the server picks itself (-displayfd), so
# two runs at once never take the same number, and exports DISPLAY.
start_xvfb() {
  local geometry=${1:-1920x1080x24} numfile
  numfile=$(mktemp /tmp/castwick-xvfb.XXXXXX)
  CASTWICK_STARTED_DIRS+=("$numfile")
  Xvfb -displayfd 3 -screen 0 "$geometry" -noreset -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  CASTWICK_STARTED_PIDS+=($!)
  local i n=""
  for i in $(seq 1 200); do
    n=$(tr -dc '0-9' <"$numfile")
    if [ -n "$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
      export DISPLAY=":$n"
      return 0
    fi
    sleep 0.05
  done
  echo "Xvfb did not start" >&2
  return 1
}
