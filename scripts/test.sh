#!/usr/bin/env bash
# Sets everything up and runs every test: the Linux build first, then the
# Windows build under Wine in a fresh, throw-away prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "== format check"
src_dirs=()
for d in adware_scanner app tests tools fuzz; do [[ -d $d ]] && src_dirs+=("$d"); done
find "${src_dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror

echo "== Linux build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux

echo "== Windows build, tests under Wine"
cmake --preset windows-mingw >/dev/null
cmake --build --preset windows-mingw

wine_home=$(mktemp -d)
export HOME="$wine_home" WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$wine_home"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
# The prefix is ready (services such as the task scheduler up) only once
# every process that wineboot started has ended.
wineserver -w
ctest --preset windows-mingw
