#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (idempotent).
#
#   scripts/setup.sh            what the Linux programs need to build and run
#   scripts/setup.sh --tests    that, and what every test needs: the format
#                               check, Xvfb for the desktop tests, the
#                               Windows cross build and Wine
#
# Qt and SQLite for mingw-w64, which only the Windows build needs, are
# built by scripts/build-qt-mingw.sh and scripts/build-sqlite-mingw.sh
# (test.sh calls them).
set -euo pipefail

with_tests=0
case "${1:-}" in
  --tests) with_tests=1 ;;
  "") ;;
  *)
    echo "usage: scripts/setup.sh [--tests]" >&2
    exit 2
    ;;
esac

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev googletest nlohmann-json3-dev libhivex-dev libpugixml-dev libcurl4-openssl-dev libssl-dev
  libsqlite3-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-noto-cjk fonts-noto-color-emoji python3
)
if ((with_tests)); then
  packages+=(
    clang-format xvfb xauth xdotool
    # The Windows build: mingw-w64, and Qt built from Debian's source
    # (apt-get source); its tests and the desktop program run under Wine.
    mingw-w64 wine wine64 dpkg-dev fonts-wine
    # SQLite for the Windows build is generated from Debian's source with
    # its own Tcl scripts (scripts/build-sqlite-mingw.sh).
    tcl
    # hivexml reads the real sample hives' key times for our own to be checked against.
    libhivex-bin
    # The rescue playbook in contrib/ is run against the built console.
    ansible-core
    # Kills a real purge at each of its renames and removals.
    strace
  )
fi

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
