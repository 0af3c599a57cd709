#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the desktop program
# where a display exists, else the console scan of the configured Windows
# volume (the build's sample volume when ORVANE_VOLUME is not set).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/linux/orvane ]]; then
  exec build/linux/orvane
fi
exec build/linux/orvane-scan
