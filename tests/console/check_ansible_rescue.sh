#!/usr/bin/env bash
# Runs contrib/orvane-rescue.playbook.yml with ansible-playbook on localhost
# against the built orvane-scan on copies of the sample volume, and checks
# the reports it saves: an infected volume (scan, purge, restore), the clean
# volume the purge leaves, and a volume path that does not exist.
#   check_ansible_rescue.sh <orvane-scan> <sample-volume>
set -euo pipefail
scan=$(realpath "$1")
sample=$(realpath "$2")
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$sample" "$work/volume"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_INVENTORY_UNPARSED_WARNING=0

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# play <name> <expected ansible-playbook exit: 0 or non-zero> -e ...
play() {
  local name=$1 want=$2
  shift 2
  local rc=0
  timeout 300 ansible-playbook -i localhost, -c local "$here/contrib/orvane-rescue.playbook.yml" \
    -e "orvane_scan=$scan" -e "orvane_report_dir=$work/reports/$name" "$@" >"$work/$name.out" 2>&1 || rc=$?
  if [[ $want == 0 && $rc != 0 ]] || [[ $want != 0 && $rc == 0 ]]; then
    cat "$work/$name.out" >&2
    fail "$name: ansible-playbook exited with $rc"
  fi
  report="$work/reports/$name/localhost.jsonl"
  [[ -s $report ]] || fail "$name: no report saved"
}

# field <python expression over `s` (the summary) and `lines` (all records)>
check() {
  local name=$1 expr=$2
  python3 - "$report" "$expr" <<'PY' || fail "$name: $(tail -1 "$report")"
import json, sys
raw = open(sys.argv[1], "rb").read()
assert raw.endswith(b"\n"), "the report's final line break was lost"
text = raw.decode("utf-8")
lines = [json.loads(l) for l in text.splitlines()]
assert all("type" in l for l in lines), "a record without a type"
assert [l["type"] for l in lines].count("summary") == 1 and lines[-1]["type"] == "summary"
s = lines[-1]
assert s["program"] == "orvane-scan" and s["program_version"] and s["signature_version"]
assert eval("(" + sys.argv[2] + ")", {}, {"s": s, "lines": lines, "text": text}), sys.argv[2]
PY
}

# An infected volume: findings, exit 1, the host not failed; the Korean
# text and every line kept as the program wrote them.
play infected 0 -e "orvane_volume=$work/volume"
check infected 's["outcome"] == "findings" and s["exit_code"] == 1 and s["computer_name"] == "KIM-DESKTOP"
  and sum(l["type"] == "finding" for l in lines) == s["findings"] > 0 and "레지스트리" in text'
grep -q 'changed=0' "$work/infected.out" || fail "infected: a scan reported a change"

play purge 0 -e "orvane_volume=$work/volume" -e orvane_mode=purge
check purge 's["outcome"] == "purged" and s["exit_code"] == 0 and s["results"]["removed"] > 0 and s["backup"]
  and all(l.get("status") for l in lines if l["type"] == "result")'
grep -q 'changed=1' "$work/purge.out" || fail "purge: not reported as a change"
backup=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).read().splitlines()[-1])["backup"])' "$report")

# The clean volume the purge left: only the summary, exit 0, no change.
play clean 0 -e "orvane_volume=$work/volume"
check clean 's["outcome"] == "clean" and s["exit_code"] == 0 and len(lines) == 1'
grep -q 'changed=0' "$work/clean.out" || fail "clean: reported as a change"

play restore 0 -e "orvane_volume=$work/volume" -e orvane_mode=restore -e "orvane_restore_file=$backup"
check restore 's["outcome"] == "restored" and s["exit_code"] == 0 and s["results"]["restored"] > 0'
play rescan 0 -e "orvane_volume=$work/volume"
check rescan 's["outcome"] == "findings" and s["exit_code"] == 1'

# A volume path that does not exist: the host fails, and its report says why.
play wrong-path 1 -e "orvane_volume=$work/no-such-volume"
check wrong-path 's["outcome"] == "error" and s["exit_code"] == 2 and "no Windows volume" in s["error"] and len(lines) == 1'

echo "ansible rescue playbook: infected, purge, clean, restore and wrong path checked"
