# A private X server (and tray host) for tests and benchmarks; stops only what it started.
# shellcheck shell=bash

CASTWICK_STARTED_PIDS=()
CASTWICK_STARTED_GROUPS=()  # leaders of process groups started with setsid (pipelines)
CASTWICK_STARTED_DIRS=()    # private folders of what we started, removed once it has ended

stop_started() {
  local pid
  for pid in "${CASTWICK_STARTED_GROUPS[@]}"; do
    kill -- "-$pid" 2>/dev/null
  done
  CASTWICK_STARTED_GROUPS=()
  for pid in "${CASTWICK_STARTED_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${CASTWICK_STARTED_PIDS[@]}"; do
    wait "$pid" 2>/dev/null
  done
  CASTWICK_STARTED_PIDS=()
  local dir
  for dir in "${CASTWICK_STARTED_DIRS[@]}"; do
    rm -rf "$dir"
  done
  CASTWICK_STARTED_DIRS=()
}

# start_xvfb [GEOMETRY] : starts Xvfb on the first free display from :90 and exports DISPLAY.
start_xvfb() {
  local geometry=${1:-1920x1080x24} n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 "$geometry" -noreset -nolisten tcp >/dev/null 2>&1 &
  CASTWICK_STARTED_PIDS+=($!)
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "Xvfb on :$n did not start" >&2
  return 1
}

# start_tray_host : a system tray for tests that need the notification area.
start_tray_host() {
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
  CASTWICK_STARTED_PIDS+=($!)
}
