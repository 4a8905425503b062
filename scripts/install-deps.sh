#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need.
# Idempotent; needs root (or sudo). Nothing is downloaded from anywhere but Debian's archive.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libgdk-pixbuf-2.0-dev libsodium-dev libsoup-3.0-dev glib-networking libarchive-dev
  libidn2-dev nlohmann-json3-dev libx11-dev libnotify-dev libdbusmenu-glib-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # what pages get from the engine (the package recommends them): H.264/AAC/MP3 and microphone
  # input through GStreamer, a spelling dictionary; and the tools that make a test video
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-pulseaudio hunspell-en-us
  gstreamer1.0-tools gstreamer1.0-plugins-ugly
  # test and demo tools
  xvfb xauth xdotool x11-utils x11-xkb-utils openbox wmctrl dbus dbus-x11 python3 python3-dbus python3-gi
  minisign imagemagick desktop-file-utils procps openssl curl
  # real desktops: a headless Wayland compositor and its tools, the portal front end, a
  # notification server and a panel with a status tray
  sway grim wtype xdg-desktop-portal dunst xfce4-panel
  # the Debian package and its checks
  dpkg-dev binutils lintian appstream man-db
  # differential checks: npm's semver (Node.js's URL is built in)
  node-semver
  # fuzzing (scripts/fuzz.sh): clang 16 reads libstdc++ 12's <expected>, clang 14 cannot
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
)
# Node.js for the differential checks, unless a `node` is installed already (from elsewhere).
command -v node >/dev/null 2>&1 || packages+=(nodejs)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
