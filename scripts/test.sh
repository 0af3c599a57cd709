#!/usr/bin/env bash
# Sets everything up and runs every test: the Linux build first, then the
# Windows build under Wine in a fresh, throw-away prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage's time is printed when it ends and again, all together, at the
# end (also when a stage fails), so a slow stage shows in every log.
stage_names=()
stage_secs=()
stage_name=""
stage_start=$SECONDS
run_start=$SECONDS
end_stage() {
  [[ -n $stage_name ]] || return 0
  local took=$((SECONDS - stage_start))
  stage_names+=("$stage_name")
  stage_secs+=("$took")
  printf '== %s took %dm%02ds\n' "$stage_name" $((took / 60)) $((took % 60))
  stage_name=""
}
stage() {
  end_stage
  stage_name=$1
  stage_start=$SECONDS
  echo "== $1"
}
print_times() {
  local status=$?
  end_stage
  echo "== stage times"
  local i
  for i in "${!stage_names[@]}"; do
    printf '   %-48s %4dm%02ds\n' "${stage_names[$i]}" $((stage_secs[i] / 60)) $((stage_secs[i] % 60))
  done
  local total=$((SECONDS - run_start))
  printf '   %-48s %4dm%02ds\n' "total" $((total / 60)) $((total % 60))
  return $status
}
trap print_times EXIT

stage "install (Debian packages)"
scripts/setup.sh --tests
stage "Qt 6 for mingw-w64 (built once, then cached)"
# A failure stops the run: a Windows build without its desktop program is no release.
if ! scripts/build-qt-mingw.sh >/dev/null; then
  echo "Qt 6 for mingw-w64 could not be built (see the messages above)" >&2
  exit 1
fi
stage "SQLite for mingw-w64 (built once, then cached)"
# After Qt's step, which adds the source entries apt-get source needs.
if ! scripts/build-sqlite-mingw.sh >/dev/null; then
  echo "SQLite for mingw-w64 could not be built (see the messages above)" >&2
  exit 1
fi
source scripts/compiler-cache.sh

stage "format check"
src_dirs=()
for d in adware_scanner app tests tools fuzz; do [[ -d $d ]] && src_dirs+=("$d"); done
find "${src_dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror

stage "Linux build"
cmake --preset linux >/dev/null
cmake --build --preset linux
stage "Linux tests"
ctest --preset linux
if [[ ! -d ../shared/samples ]]; then
  echo "NOTE: ../shared/samples (the real Windows sample files, beside the checkout) is missing," \
    "so the tests that read them were skipped: the ones listed above as Skipped."
fi

stage "Ansible: contrib's rescue playbook against the built console"
tests/console/check_ansible_rescue.sh build/linux/orvane-scan build/linux/sample-volume

stage "engine tests under AddressSanitizer and UndefinedBehaviorSanitizer"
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

stage "concurrent use under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target engine_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/engine_tests --gtest_brief=1 \
  --gtest_filter='Concurrency.*:Clean.Concurrent*:Update.Concurrent*:StreamSearch.*:Trace.*'
unset ORVANE_TEST_TIMEOUT

stage "Windows build"
cmake --preset windows-mingw >/dev/null
cmake --build --preset windows-mingw

stage "Windows tests under Wine"

wine_home=$(mktemp -d)
export HOME="$wine_home" WINEPREFIX="$wine_home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$wine_home"
}
trap 'cleanup; print_times' EXIT
wineboot -i >/dev/null 2>&1
# The prefix is ready (services such as the task scheduler up) only once
# every process that wineboot started has ended.
wineserver -w
# Wine makes the user's Desktop, Documents and the like links into the
# Linux home; on Windows they are the profile's own folders. The purge
# changes nothing reached through a link, so they become folders here.
for folder in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
done
ctest --preset windows-mingw
