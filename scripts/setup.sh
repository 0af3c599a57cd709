#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (idempotent).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-format
  libgtest-dev googletest nlohmann-json3-dev libhivex-dev libpugixml-dev libcurl4-openssl-dev pkg-config
  mingw-w64 wine wine64
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-noto-cjk fonts-noto-color-emoji xvfb xauth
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
