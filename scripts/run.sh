#!/usr/bin/env bash
# Sets everything up, builds, and scans the configured Windows volume (the
# build's sample volume when ORVANE_VOLUME is not set).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
exec build/linux/orvane-scan
