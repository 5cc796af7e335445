#!/usr/bin/env bash
# The one list of Debian packages Halvane needs to build and test. Installs only what is missing.
set -euo pipefail

packages=(
  # build
  build-essential
  cmake
  ninja-build
  ccache
  pkg-config
  # tests and benchmarks
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  python3
  # tests: a debugger finds the sources by the names the build gives them in debug information
  gdb
  # XML
  libexpat1-dev
  # H.264 encoding, and the decoder that proves our H.264 output plays
  libx264-dev
  ffmpeg
  # RTMP test peers: a real RTMP server, certificates for the TLS tunnel, ffprobe for recordings
  nginx
  libnginx-mod-rtmp
  openssl
  # capture: V4L2 cameras (MJPEG through libjpeg-turbo) and ALSA sound inputs
  libjpeg62-turbo-dev
  libasound2-dev
  # sound: the PCM resampler, MP3 over LAME, AAC and Nellymoser over libavcodec
  libspeexdsp-dev
  libmp3lame-dev
  libavcodec-dev
  libavutil-dev
  # RTMPT and RTMPS: HTTP posts through libcurl
  libcurl4-openssl-dev
  # tests: the test authentication plug-in's SHA-256
  libssl-dev
  # tests: ffprobe's JSON read by the media checks
  nlohmann-json3-dev
  # tests: setfacl and getfacl, which set and read back the access lists a save must keep
  acl
  # tests: a stand-in user and group database (LD_PRELOAD), for the groups a settings folder may have
  libnss-wrapper
  # the desktop program: Qt 6 Widgets and its layout loader, libxml2 for the toolkit's XML
  qt6-base-dev
  qt6-tools-dev
  libqt6opengl6-dev
  qt6-qpa-plugins
  libxml2-dev
  # tests of the desktop program: a virtual X server, a window manager that frames windows, window
  # facts and shots, PNG conversion, a font
  xvfb
  openbox
  xauth
  x11-utils
  x11-apps
  netpbm
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
