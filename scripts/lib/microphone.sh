# A virtual microphone: a private PulseAudio with a null sink at 44100 Hz, fed in real time with a
# 1 kHz tone; its monitor is the default source, which PortAudio reaches through ALSA's pulse plugin.
# shellcheck shell=bash

start_virtual_microphone() {
  local home
  home=$(mktemp -d /tmp/castwick-pulse.XXXXXX)
  mkdir -p "$home/runtime"
  chmod 700 "$home/runtime"
  CASTWICK_STARTED_DIRS+=("$home")
  export XDG_RUNTIME_DIR="$home/runtime"
  export PULSE_SERVER="unix:$home/runtime/native"
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$home/asoundrc"
  # ALSA takes a colon-separated list of top-level files: its own, then our default device.
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$home/asoundrc"
  HOME="$home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$home/runtime/native" \
    -L "module-null-sink sink_name=vmic rate=44100 channels=2" \
    -L "module-always-sink" >"$home/pulse.log" 2>&1 &
  CASTWICK_STARTED_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl set-default-sink vmic >/dev/null 2>&1
  pactl set-default-source vmic.monitor >/dev/null 2>&1
  # The tone is fed at real speed by pacat; an hour is more than any test run. A short playback
  # latency keeps the null sink rendering in small blocks: with pacat's default of 2 s its monitor
  # starts delivering to a new recording only up to 2 s late.
  setsid bash -c 'sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 3600 sine 1000 vol 0.5 \
     | pacat --latency-msec=20 --raw --rate=44100 --channels=2 --format=s16le -d vmic' >/dev/null 2>&1 &
  CASTWICK_STARTED_GROUPS+=($!)
  sleep 2
}
