#!/usr/bin/env bash
# The reference collector served by php -S on loopback, driven with curl: reports as curl's form
# upload sends them, and bodies built here and sent gzip-compressed, damaged or too large.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
server_pids=()
mounts=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for mount in "${mounts[@]}"; do umount -l "$mount" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_collector() { # DATA_DIR [VARIABLE=VALUE...] [-d PHP_OPTION=VALUE...]: sets address
  local data=$1 log variables=() options=()
  shift
  while (($#)); do
    if [[ $1 == -d ]]; then
      options+=("$1" "$2")
      shift 2
    else
      variables+=("$1")
      shift
    fi
  done
  log="$data.log"
  collector_log=$log
  (
    # Under a file-size limit (KiB) a write fails with EFBIG instead of killing the server.
    if [[ -n ${file_size_limit:-} ]]; then
      trap '' XFSZ
      ulimit -f "$file_size_limit"
    fi
    exec env "${variables[@]}" "$root/scripts/run-collector.sh" 0 "$data" "${options[@]}"
  ) 2>"$log" &
  server_pids+=($!)
  address=
  for _ in $(seq 100); do
    address=$(grep -o '127\.0\.0\.1:[0-9]*' "$log" | head -n1 || true)
    [[ -n "$address" ]] && return
    sleep 0.05
  done
  echo "collector did not start"
  cat "$log"
  exit 1
}
start_collector "$work/data"
url="http://$address/upload.php"

failures=0
expect() { # description expected actual
  if [[ "$2" == "$3" ]]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected [$2], got [$3]; the collector's log ends:"
    tail -n 4 "$collector_log" | cut -c1-300
    failures=$((failures + 1))
  fi
}
# Without "Expect: 100-continue", which php -S does not answer: curl would wait a second for it.
post() { curl -s -o "$work/body" -D "$work/head" -w '%{http_code}' -H Expect: "$@"; }
reports() { find "$1" -name report.dmp | wc -l; }
json() { # FILE EXPRESSION: a value of report.json, e.g. '$r["dump"]["sha256"]'
  php -r '$r = json_decode(file_get_contents($argv[1]), true); echo '"$2"';' "$1"
}
newest_report() { find "$1" -mindepth 1 -maxdepth 1 -type d -newer "$work/mark" | head -n 1; }

head -c 300000 /dev/urandom >"$work/crash.dmp"
fields=(-F prod=Vistrel -F ver=2.4.1 -F os="Linux 6.1" -F $'comments_=ana@example.org\nIt crashed on save. \xc3\xa9')

touch "$work/mark"
status=$(post "${fields[@]}" -F "upload_file_minidump=@$work/crash.dmp;filename=/tmp/dumps/crash.dmp" "$url")
expect "a complete report is accepted" 200 "$status"
id=$(grep -o '[0-9]\{8\}-[0-9]\{6\}-[0-9a-f]\{8\}' "$work/body" || true)
expect "the answer names the report id" 1 "$([[ -n "$id" ]] && echo 1 || echo 0)"
expect "the dump is stored byte for byte" 0 "$(cmp -s "$work/crash.dmp" "$work/data/$id/report.dmp"; echo $?)"
expect "the fields are recorded" $'Vistrel|2.4.1|Linux 6.1|ana@example.org\nIt crashed on save. \xc3\xa9' \
  "$(json "$work/data/$id/report.json" 'implode("|", $r["fields"])')"
expect "the dump is recorded without its folders, with its size and SHA-256" \
  "crash.dmp 300000 $(sha256sum <"$work/crash.dmp" | cut -c1-64)" \
  "$(json "$work/data/$id/report.json" '$r["dump"]["filename"] . " " . $r["dump"]["size"] . " " . $r["dump"]["sha256"]')"
expect "an uncompressed report is recorded as identity" identity "$(json "$work/data/$id/report.json" '$r["encoding"]')"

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
expect "only the accepted report was stored" 1 "$(reports "$work/data")"

# Bodies built here, as the program sends them: the fields, then the dump part. The dump is
# larger than the collector's reads and holds what looks like the start of a delimiter.
boundary=----CollectorTest7d3a9
{
  head -c 700000 /dev/urandom
  printf '\r\n--%s-\r\n--' "${boundary:0:12}"
  head -c 2000000 /dev/zero
  head -c 1000 /dev/urandom
} >"$work/big.dmp"
form_body() { # DUMP [FILENAME] >BODY
  local name value
  for name in prod ver os comments_; do
    case $name in
      prod) value=Vistrel ;; ver) value=2.4.1 ;; os) value="Windows 10" ;;
      comments_) value=$'ana@example.org\r\nIt froze. \xce\xa9' ;;
    esac
    printf -- '--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' "$boundary" "$name" "$value"
  done
  printf -- '--%s\r\nContent-Disposition: form-data; name="upload_file_minidump"; filename="%s"\r\n' \
    "$boundary" "${2:-C:\Users\Public\Rapports\crash 2.dmp}"
  printf 'Content-Type: application/octet-stream\r\n\r\n'
  cat "$1"
  printf -- '\r\n--%s--\r\n' "$boundary"
}
form_body "$work/big.dmp" >"$work/form"
gzip -6 -c "$work/form" >"$work/form.gz"
form_type="Content-Type: multipart/form-data; boundary=$boundary"
send() { # BODY_FILE [CURL_ARGUMENTS...] (to $url)
  local file=$1
  shift
  post -H "$form_type" --data-binary "@$file" "$@" "$url"
}

open_form() { # DUMP >BODY: the form without its closing "--" and line end
  form_body "$1" | head -c -4
}
form_head() { # >BODY: the form up to the dump's first byte
  form_body /dev/null | head -c -$((${#boundary} + 8))
}
part_head() { # NAME [FILENAME]: a delimiter's line end and the head of the next part
  printf '\r\nContent-Disposition: form-data; name="%s"%s\r\n\r\n' "$1" "${2:+; filename=\"$2\"}"
}
close_form() { printf -- '\r\n--%s--\r\n' "$boundary"; }

# Two members, one after the other, are one gzip body (RFC 1952), as gzip -d reads them.
head -c 1000000 "$work/form" | gzip -1 >"$work/form.2.gz"
tail -c +1000001 "$work/form" | gzip -9 >>"$work/form.2.gz"

# Accepted: CASE | BODY | CONTENT-ENCODING | RECORDED ENCODING
while IFS='|' read -r case body coding recorded; do
  touch "$work/mark"
  status=$(send "$work/$body" ${coding:+-H "Content-Encoding: $coding"})
  report=$(newest_report "$work/data")
  expect "$case: accepted" 200 "$status"
  expect "$case: the dump is stored byte for byte" 0 "$(cmp -s "$work/big.dmp" "$report/report.dmp"; echo $?)"
  expect "$case: recorded with the dump's size and SHA-256, the fields and the encoding" \
    "crash 2.dmp $(stat -c %s "$work/big.dmp") $(sha256sum <"$work/big.dmp" | cut -c1-64) Windows 10|$recorded" \
    "$(json "$report/report.json" '$r["dump"]["filename"] . " " . $r["dump"]["size"] . " " . $r["dump"]["sha256"] . " " . $r["fields"]["os"] . "|" . $r["encoding"]')"
done <<'EOF'
gzip body|form.gz|gzip|gzip
gzip body, coding named in capitals|form.gz|GZip|gzip
x-gzip body|form.gz|x-gzip|gzip
gzip body of two members|form.2.gz|gzip|gzip
plain body, no coding named|form||identity
plain body, identity named|form|identity|identity
EOF
accepted=$(reports "$work/data")

# Damaged gzip bodies.
size=$(stat -c %s "$work/form.gz")
cp "$work/form.gz" "$work/flipped.gz"
printf '\x55' | dd of="$work/flipped.gz" bs=1 seek=$((size / 2)) conv=notrunc status=none
cp "$work/form.gz" "$work/badcrc.gz"
printf '\x00\x00\x00\x00' | dd of="$work/badcrc.gz" bs=1 seek=$((size - 8)) conv=notrunc status=none
head -c $((size - 100)) "$work/form.gz" >"$work/truncated.gz"
head -c $((size - 4)) "$work/form.gz" >"$work/nolength.gz" # the form whole, the stream not
{ cat "$work/form.gz"; printf 'trailing bytes'; } >"$work/trailing.gz"
# Forms cut after their last delimiter, and part heads over the limit though whole.
head -c 1000 /dev/urandom >"$work/small.dmp"
open_form "$work/small.dmp" >"$work/cut"
{ cat "$work/cut"; printf '\r\n'; } >"$work/cut.crlf"
{ cat "$work/cut"; printf -- '-'; } >"$work/cut.dash"
gzip -c "$work/cut" >"$work/cut.gz"
form_body "$work/small.dmp" "$(head -c 17000 /dev/zero | tr '\0' a).dmp" >"$work/longname"
form_body "$work/small.dmp" "$(head -c 3000000 /dev/zero | tr '\0' a).dmp" | gzip >"$work/hugename.gz"

# Refused: CASE | BODY | CONTENT-ENCODING | STATUS
while IFS='|' read -r case body coding expected; do
  status=$(send "$work/$body" ${coding:+-H "Content-Encoding: $coding"})
  expect "$case: refused" "$expected" "$status"
  if [[ $expected == 415 ]]; then
    expect "$case: the answer names the coding it takes" 1 "$(grep -ci '^Accept-Encoding: gzip' "$work/head")"
  fi
done <<'EOF'
brotli body|form.gz|br|415
deflate body|form.gz|deflate|415
gzip applied twice|form.gz|gzip, gzip|415
a byte flipped in the middle|flipped.gz|gzip|400
a wrong CRC-32|badcrc.gz|gzip|400
cut short|truncated.gz|gzip|400
without the stream's last field, the length|nolength.gz|gzip|400
bytes after the gzip stream|trailing.gz|gzip|400
a plain body named gzip|form|gzip|400
a form cut after its last delimiter|cut||400
a form cut after its last delimiter and a line end|cut.crlf||400
a form cut after its last delimiter and one dash|cut.dash||400
a gzip form cut after its last delimiter|cut.gz|gzip|400
a filename of 17,000 bytes|longname||400
a filename of 3 MB in a gzip body|hugename.gz|gzip|400
EOF

# Many parts: after the report's own, 200,000 empty ones in a few KB of gzip, answered at once
# with a refusal instead of parsed for seconds.
{
  open_form "$work/small.dmp"
  php -r 'echo str_repeat("\r\n\r\n\r\n--" . $argv[1], 200000), "--\r\n";' -- "$boundary"
} | gzip -9 >"$work/parts.gz"
read -r status seconds < <(curl -s -o "$work/body" -w '%{http_code} %{time_total}\n' \
  -H "$form_type" -H 'Content-Encoding: gzip' --data-binary "@$work/parts.gz" "$url")
echo "200,000 empty parts in $(stat -c %s "$work/parts.gz") bytes of gzip: answered $status in $seconds s"
expect "a form of too many parts is refused" 413 "$status"
expect "no refused body was stored, nor left half-received" "$accepted 0" \
  "$(reports "$work/data") $(find "$work/data" -name '.incoming-*' | wc -l)"

# The body's limit holds as it arrives and once decoded: a small gzip body that inflates past
# it (a gzip bomb) is refused as too large, as is a plain body over it.
start_collector "$work/small" COLLECTOR_MAX_BODY_BYTES=1000000
url="http://$address/upload.php"
head -c 900000 /dev/zero >"$work/fits.dmp"
form_body "$work/fits.dmp" | gzip -6 >"$work/fits.gz"
form_body "$work/big.dmp" | gzip -9 >"$work/bomb.gz"
while IFS='|' read -r case body coding expected; do
  status=$(send "$work/$body" ${coding:+-H "Content-Encoding: $coding"})
  expect "limit $case" "$expected" "$status"
done <<'EOF'
: a gzip body within it is accepted|fits.gz|gzip|200
: a plain body over it is refused|form||413
: a gzip body that inflates past it is refused|bomb.gz|gzip|413
EOF
expect "only the body within the limit was stored, nothing left half-received" "1 0" \
  "$(reports "$work/small") $(find "$work/small" -name '.incoming-*' | wc -l)"

# A report is acknowledged only once stored. PHP's time limit counts the script's CPU time (the
# collector's is printed): a report of a 256 MiB dump (1 MB of gzip, in members of 16 MiB) takes
# more than a second of it, to inflate, hash and write, and is stored under a limit of one second.
# Fields over PHP's memory limit end the script: a 500, and nothing left behind.
head -c 16777216 /dev/zero | gzip -1 -c >"$work/zeros.gz"
{
  form_head | gzip -c
  for _ in $(seq 16); do cat "$work/zeros.gz"; done
  close_form | gzip -c
} >"$work/large.gz"
zeros() { head -c "$1" /dev/zero; }
{ open_form <(zeros 1000); part_head notes; zeros 14000000 | tr '\0' x; close_form; } |
  gzip -c >"$work/notes.gz"
cannot_store="The collector cannot store reports."
cpu_seconds() { # PID: the process's CPU time so far, in seconds
  awk -v tick="$(getconf CLK_TCK)" '{ print ($14 + $15) / tick }' "/proc/$1/stat"
}
# Case | data folder | PHP option | body | status | what the folder holds (the size and SHA-256
# of 256 MiB of zeros)
while IFS='|' read -r case folder option body expected stored; do
  start_collector "$work/$folder" -d "$option"
  before=$(cpu_seconds "${server_pids[-1]}")
  touch "$work/mark"
  status=$(post -H "$form_type" -H 'Content-Encoding: gzip' --data-binary "@$work/$body" \
    "http://$address/upload.php")
  echo "$case: $(awk "BEGIN { print $(cpu_seconds "${server_pids[-1]}") - $before }") s of the collector's CPU"
  report=$(newest_report "$work/$folder")
  expect "$case: answered" "$expected" "$status"
  [[ $expected != 500 ]] || expect "$case: the answer says so" "$cannot_store" "$(cat "$work/body")"
  expect "$case: what is stored" "$stored" "$(find "$work/$folder" -mindepth 1 -maxdepth 1 | wc -l) $(
    [[ -n $report ]] && json "$report/report.json" '$r["dump"]["size"] . " " . $r["dump"]["sha256"]' || echo none)"
  rm -rf "${work:?}/$folder"
done <<'EOF'
a 256 MiB dump under a 1 s time limit|timed|max_execution_time=1|large.gz|200|1 268435456 a6d72ac7690f53be6ae46ba88506bd97302a093f7108472bd9efc3cefda06484
fields of 14 MB under a 16 MiB memory limit|memory|memory_limit=16M|notes.gz|500|0 none
EOF

# Stores that fail: a full file system (a tmpfs of 256 KiB, where one can be mounted) and a
# file-size limit of 200 KiB (EFBIG, SIGXFSZ ignored). The body as sent is larger than the place
# (PHP keeps what php://input reads in a temporary file, which meets the file-size limit); the
# dump is, once decoded; the record is (comments of control characters, six bytes each in JSON).
head -c 300000 /dev/urandom >"$work/300k.dmp"
head -c 300000 /dev/zero >"$work/zeros.dmp"
form_body "$work/300k.dmp" >"$work/longbody"
form_body "$work/zeros.dmp" | gzip -c >"$work/longdump.gz"
{ open_form "$work/small.dmp"; part_head comments_; head -c 50000 /dev/zero | tr '\0' '\001'; close_form; } |
  gzip -c >"$work/longrecord.gz"
mkdir "$work/full" "$work/limited"
places=(limited)
if mount -t tmpfs -o size=256k,mode=0700 tmpfs "$work/full" 2>/dev/null; then
  mounts+=("$work/full")
  places+=(full)
else
  echo "skipped: a full file system (no tmpfs can be mounted here)"
fi
for place in "${places[@]}"; do
  file_size_limit=$([[ $place == limited ]] && echo 200 || true)
  start_collector "$work/$place"
  file_size_limit=
  url="http://$address/upload.php"
  while IFS='|' read -r case body coding; do
    status=$(send "$work/$body" ${coding:+-H "Content-Encoding: $coding"})
    expect "$place, $case: the store fails" "500 $cannot_store" "$status $(cat "$work/body")"
    expect "$place, $case: nothing is left" 0 "$(find "$work/$place" -mindepth 1 | wc -l)"
  done <<'EOF'
the body is too large|longbody|
the dump is too large|longdump.gz|gzip
the record is too large|longrecord.gz|gzip
EOF
done

[[ $failures -eq 0 ]]
