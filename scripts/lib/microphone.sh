# A virtual microphone: a private PulseAudio with a null sink at 44100 Hz, fed in real time with a
# 1 kHz tone; its monitor is the default source, which PortAudio reaches through ALSA's pulse plugin.
# shellcheck shell=bash

# launch_virtual_microphone DIR [silent] : starts one in DIR (its socket is DIR/runtime/native) and
# exports nothing; a client reaches it with the variables that microphone_environment prints. The
# tone needs a moment to flow (see start_virtual_microphone). With "silent" nothing plays into the
# sink: whoever uses it plays their own sound there.
launch_virtual_microphone() {
  local home=$1 server="unix:$1/runtime/native" tone=${2:-tone}
  mkdir -p "$home/runtime"
  chmod 700 "$home/runtime"
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$home/asoundrc"
  XDG_RUNTIME_DIR="$home/runtime" HOME="$home" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$home/runtime/native" \
    -L "module-null-sink sink_name=vmic rate=44100 channels=2" \
    -L "module-always-sink" >"$home/pulse.log" 2>&1 &
  CASTWICK_STARTED_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    PULSE_SERVER=$server pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  PULSE_SERVER=$server pactl set-default-sink vmic >/dev/null 2>&1
  PULSE_SERVER=$server pactl set-default-source vmic.monitor >/dev/null 2>&1
  [ "$tone" = silent ] && return 0
  # The tone is fed at real speed by pacat; an hour is more than any test run. A short playback
  # latency keeps the null sink rendering in small blocks: with pacat's default of 2 s its monitor
  # starts delivering to a new recording only up to 2 s late.
  PULSE_SERVER=$server setsid bash -c 'sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 3600 sine 1000 vol 0.5 \
     | pacat --latency-msec=20 --raw --rate=44100 --channels=2 --format=s16le -d vmic' >/dev/null 2>&1 &
  CASTWICK_STARTED_GROUPS+=($!)
}

# microphone_environment DIR : NAME=VALUE lines that point a client (pactl, PortAudio through
# ALSA) at the microphone in DIR.
microphone_environment() {
  printf 'XDG_RUNTIME_DIR=%s\n' "$1/runtime"
  printf 'PULSE_SERVER=%s\n' "unix:$1/runtime/native"
  # ALSA takes a colon-separated list of top-level files: its own, then our default device.
  printf 'ALSA_CONFIG_PATH=%s\n' "/usr/share/alsa/alsa.conf:$1/asoundrc"
}

# start_virtual_microphone [silent] : one microphone for this shell and its children (exported).
start_virtual_microphone() {
  local home line
  home=$(mktemp -d /tmp/castwick-pulse.XXXXXX)
  CASTWICK_STARTED_DIRS+=("$home")
  launch_virtual_microphone "$home" "${1:-tone}"
  while IFS= read -r line; do
    export "${line?}"
  done < <(microphone_environment "$home")
  sleep 2
}
