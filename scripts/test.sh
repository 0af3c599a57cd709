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
if [[ ! -d ../shared/samples ]]; then
  echo "NOTE: ../shared/samples (the real Windows sample files, beside the checkout) is missing," \
    "so the tests that read them were skipped: the ones listed above as Skipped."
fi

echo "== Engine tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan --target engine_tests offline_tests fuzz_replays
# Sanitized code runs several times slower: each test gets three times the
# usual limit (a few tests rewrite multi-megabyte Preferences files).
export ORVANE_TEST_TIMEOUT=360
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
build/asan/engine_tests --gtest_brief=1
build/asan/offline_tests --gtest_brief=1
ctest --test-dir build/asan -R '^fuzz_replay_' --output-on-failure
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== Concurrent use under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target engine_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/engine_tests --gtest_brief=1 \
  --gtest_filter='Concurrency.*:Clean.Concurrent*:Update.Concurrent*:StreamSearch.*:Trace.*'
unset ORVANE_TEST_TIMEOUT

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
