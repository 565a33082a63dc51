# Debian packages the project needs, installed only when missing.
# shellcheck shell=bash

CASTWICK_BUILD_PACKAGES=(
  cmake g++ make pkg-config
  libfmt-dev nlohmann-json3-dev
  tcl8.6-dev tk8.6-dev tk-tktray
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxtst-dev libxfixes-dev
  libopencv-dev libpng-dev zlib1g-dev libcairo2-dev libfreetype-dev libfontconfig-dev
  libavformat-dev libavcodec-dev libavutil-dev
  portaudio19-dev libasound2-dev libsndfile1-dev libasound2-plugins libqrencode-dev
  ffmpeg xdg-utils
  fonts-liberation2 fonts-dejavu-core fonts-roboto fonts-noto-color-emoji
  # a monochrome face with the pause and stop symbols, so a disabled button can look dimmed
  fonts-symbola
  # the desktop's symbolic icons, drawn for the symbols on buttons and labels
  adwaita-icon-theme
)
CASTWICK_TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  xvfb xdotool trayer picom openbox libglib2.0-bin imagemagick x11-utils x11-xserver-utils x11-xkb-utils zbar-tools xclip
  pulseaudio pulseaudio-utils sox alsa-utils
)

# ensure_packages NAME... : installs the named packages that dpkg does not list as installed.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_tree DIR CMAKE_ARGS... : configures (once) and builds the tree in DIR
# (CASTWICK_BUILD_JOBS compile jobs, default: the cores).
build_tree() {
  local dir=$1; shift
  cmake -S "$CASTWICK_ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "${CASTWICK_BUILD_JOBS:-$(nproc)}"
}
