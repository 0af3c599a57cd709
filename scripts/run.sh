#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job: the desktop program
# where a display exists, else the console scan of the configured Windows
# volume (the build's sample volume when ORVANE_VOLUME is not set). Only
# the Linux programs are built: nothing for Windows, no tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
source scripts/compiler-cache.sh
cmake --preset linux >/dev/null
targets=(orvane-scan sample_volume)
cmake --build --preset linux --target "${targets[@]}"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && cmake --build --preset linux --target orvane; then
  exec build/linux/orvane
fi
exec build/linux/orvane-scan
