# Desktops for ctest's parallel slots: each an X server and a virtual microphone of its own.
# Needs display.sh and microphone.sh.
# shellcheck shell=bash

# start_test_desktops N : starts N desktops under a new folder, exported as CASTWICK_TEST_SLOTS.
# SLOTS/s<i>/env holds the NAME=VALUE lines that a test given desktop s<i> runs with, and
# SLOTS/resources.json names the N "desktop" resources for ctest's --resource-spec-file.
# DISPLAY is left unset: a test that holds no desktop has no display either.
start_test_desktops() {
  local n=$1 slots i dir entries=""
  slots=$(mktemp -d /tmp/castwick-slots.XXXXXX)
  CASTWICK_STARTED_DIRS+=("$slots")
  # Xlib's own input method parses the locale's whole compose table (thousands of sequences) at
  # every display open; under the sanitizers' full-stack malloc records that is 2 s of each test's
  # start. No test types a compose sequence, so the desktops read an empty table.
  : >"$slots/compose"
  for ((i = 0; i < n; i++)); do
    dir="$slots/s$i"
    mkdir -p "$dir"
    start_xvfb 1920x1080x24
    launch_virtual_microphone "$dir/pulse"
    { printf 'DISPLAY=%s\nXCOMPOSEFILE=%s\n' "$DISPLAY" "$slots/compose"
      microphone_environment "$dir/pulse"; } >"$dir/env"
    entries+="${entries:+,}{\"id\":\"s$i\",\"slots\":1}"
  done
  unset DISPLAY
  printf '{"version":{"major":1,"minor":0},"local":[{"desktop":[%s]}]}\n' "$entries" \
    >"$slots/resources.json"
  export CASTWICK_TEST_SLOTS=$slots
  # Each tone needs a moment to reach its monitor (see start_virtual_microphone).
  sleep 2
}
