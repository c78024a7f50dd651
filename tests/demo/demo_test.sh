#!/usr/bin/env bash
# scripts/demo.sh without a display, as a host script or CI runs it: it must end with 0 after
# its upload, and the report it names must be the collector's copy of what the dialog sent.
# Usage: demo_test.sh BUILD_DIR VERSION   (the demo builds its programs in BUILD_DIR; VERSION is
# the project's, which the sample host sends)
set -euo pipefail
build_dir=$1
version=$2
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
log=$(mktemp "${TMPDIR:-/tmp}/crashreporter-demo-test.XXXXXX")
trap 'rm -f "$log"' EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  | /' "$log" >&2; exit 1; }

status=0
DISPLAY= CRASHREPORTER_DEMO_BUILD_DIR="$build_dir" "$source_dir/scripts/demo.sh" >"$log" 2>&1 </dev/null ||
  status=$?
[[ $status -eq 0 ]] || fail "the demo ended with $status"

grep -q "^crashing-host ended by signal 11 (SEGV)" "$log" || fail "the demo's host did not crash with SIGSEGV"
report=$(sed -n 's|^The collector stored the report in \(.*\)/:$|\1|p' "$log")
[[ -n $report && -d $report ]] || fail "the demo named no stored report"
# The sample host's dump: an ELF core.
[[ -s $report/report.dmp && $(head -c 4 "$report/report.dmp" | tail -c 3) == ELF ]] || fail "no core dump in $report"
screenshot=$(sed -n 's|^Screenshot of the answer: ||p' "$log")
[[ -s $screenshot ]] || fail "no screenshot of the answer"

# What the demo typed, and the sample host's product and version.
python3 - "$report/report.json" "$version" <<'PY' || fail "report.json does not hold the demo's fields, sent compressed"
import json, sys
report = json.load(open(sys.argv[1]))
fields = report["fields"]
# The demo is built to send its report gzip-compressed.
assert report["encoding"] == "gzip", report.get("encoding")
assert fields["prod"] == "Crashing Host", fields
assert fields["ver"] == sys.argv[2], fields
assert fields["comments_"] == ("ana@example.org\n"
    "I was exporting a project when the program stopped."), fields
PY
echo "The demo ended with 0; stored report: $report"
