#!/usr/bin/env bash
# Runs every fuzz target for a bounded time and prints, per target, the
# executions, coverage, corpus size and findings.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [PARALLEL_TARGETS] [TARGET...]
#
# Defaults: 300 seconds, two targets at a time, all targets. The growing
# corpora live in build/fuzz/work/<target> (seeded from fuzz/corpus/ and,
# where present, the real files in ../shared/samples); findings are copied
# to build/fuzz/findings/<target>. Keep a finding, once fixed, as a
# regression input in fuzz/regressions/<target>/: the normal test run
# replays those.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
parallel=${2:-2}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(lower url_terms full_path json preferences manifest signatures shell_link task_xml hive powershell history)
fi

scripts/setup.sh
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "== installing clang and its fuzzer runtime"
  apt-get install -y -q clang libclang-rt-14-dev >/dev/null
fi

echo "== building the fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

samples=../shared/samples
extra_seeds() {
  case $1 in
    shell_link) [[ -d $samples/lnk ]] && find "$samples/lnk" -name '*.lnk' ;;
    hive) [[ -d $samples/hives ]] && find "$samples/hives" -name '*.DAT' ;;
    task_xml) [[ -d $samples/tasks ]] && find "$samples/tasks" -type f ! -name 'LICENSE*' ! -name '*.md' ;;
  esac
  return 0
}

run_one() {
  local t=$1 work=build/fuzz/work/$1 found=build/fuzz/findings/$1 log=build/fuzz/logs/$1.log
  mkdir -p "$work" "$found" build/fuzz/logs
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  extra_seeds "$t" | while read -r f; do cp -n "$f" "$work/seed_$(basename "$f")"; done
  # A run stops at its first finding; fix it, keep it as a regression input, run again.
  build/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$found/" "$work" >"$log" 2>&1 || true
}

export -f run_one extra_seeds
export seconds samples
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'

echo
printf '%-12s %12s %10s %8s %8s %9s\n' target executions "exec/s" cov features findings
status=0
for t in "${targets[@]}"; do
  log=build/fuzz/logs/$t.log
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
  findings=$(find build/fuzz/findings/"$t" -type f | wc -l)
  [[ $findings -gt 0 ]] && status=1
  printf '%-12s %12s %10s %8s %8s %9s\n' "$t" "$runs" "$rate" "$cov" "$ft" "$findings"
done
[[ $status -eq 0 ]] && echo "no findings" || echo "findings in build/fuzz/findings/ (logs in build/fuzz/logs/)"
exit $status
