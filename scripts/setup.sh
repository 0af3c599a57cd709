#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (idempotent).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-format
  libgtest-dev googletest nlohmann-json3-dev libhivex-dev libpugixml-dev libcurl4-openssl-dev pkg-config
  mingw-w64 wine wine64
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-noto-cjk fonts-noto-color-emoji xvfb xauth
  # Qt for the Windows build is built from Debian's source (apt-get source);
  # the desktop program is then driven under Wine on Xvfb.
  dpkg-dev fonts-wine xdotool python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Qt 6 for mingw-w64: built once into a cache outside the checkout (about 35
# minutes on two cores), reused afterwards. A failure stops the setup: a
# Windows build without its desktop program is no release.
scripts_dir=$(cd "$(dirname "$0")" && pwd)
if ! "$scripts_dir/build-qt-mingw.sh" >/dev/null; then
  echo "setup: Qt 6 for mingw-w64 could not be built (see the messages above)" >&2
  exit 1
fi
