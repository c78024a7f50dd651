#!/usr/bin/env bash
# The reference collector served by php -S on loopback, driven with curl.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
server_pid=
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$root/scripts/run-collector.sh" 0 "$work/data" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  address=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/server.log" | head -n1 || true)
  [[ -n "$address" ]] && break
  sleep 0.05
done
[[ -n "$address" ]] || { echo "collector did not start"; cat "$work/server.log"; exit 1; }
url="http://$address/upload.php"

failures=0
expect() { # description expected actual
  if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}
post() { curl -s -o "$work/body" -w '%{http_code}' "$@"; }

head -c 300000 /dev/urandom >"$work/crash.dmp"
fields=(-F prod=Vistrel -F ver=2.4.1 -F os="Linux 6.1" -F $'comments_=ana@example.org\nIt crashed on save. \xc3\xa9')

status=$(post "${fields[@]}" -F "upload_file_minidump=@$work/crash.dmp;filename=/tmp/dumps/crash.dmp" "$url")
expect "a complete report is accepted" 200 "$status"
id=$(grep -o '[0-9]\{8\}-[0-9]\{6\}-[0-9a-f]\{8\}' "$work/body" || true)
expect "the answer names the report id" 1 "$([[ -n "$id" ]] && echo 1 || echo 0)"
expect "the dump is stored byte for byte" 0 "$(cmp -s "$work/crash.dmp" "$work/data/$id/report.dmp"; echo $?)"
expect "the fields are recorded" $'Vistrel|2.4.1|Linux 6.1|ana@example.org\nIt crashed on save. \xc3\xa9' \
  "$(php -r '$r = json_decode(file_get_contents($argv[1]), true)["fields"]; echo implode("|", $r);' "$work/data/$id/report.json")"

status=$(post "${fields[@]}" "$url")
expect "a report without the dump part is refused" 400 "$status"
status=$(post -F prod=Vistrel -F "upload_file_minidump=@$work/crash.dmp" "$url")
expect "a report without its fields is refused" 400 "$status"
status=$(post "$url")
expect "GET is not allowed" 405 "$status"
status=$(post -X PUT --data x "$url")
expect "PUT is not allowed" 405 "$status"
status=$(post "http://$address/data/$id/report.dmp")
expect "stored reports are not served" 404 "$status"
expect "only the accepted report was stored" 1 "$(find "$work/data" -name report.dmp | wc -l)"

[[ $failures -eq 0 ]]
