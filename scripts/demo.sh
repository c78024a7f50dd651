#!/usr/bin/env bash
# Sends a sample crash report the whole way: starts the reference collector on loopback, builds
# crashreporter for it, and opens the dialog on a sample dump as a crashed host would. Type an
# e-mail address and a description, click Upload, read the collector's answer, then close.
# Without a display ($DISPLAY empty) the dialog runs on a private Xvfb: the script fills the
# fields and clicks Upload itself, saves a screenshot of the answer, prints where it and the
# stored report are, closes the dialog and ends. The collector stops when the script ends.
# The exit status is the dialog's (0 once it was closed) or, if the demo failed on the way, non-zero.
# CRASHREPORTER_DEMO_BUILD_DIR names another build folder than build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-packages.sh build dialog demo

build_dir="${CRASHREPORTER_DEMO_BUILD_DIR:-$root/build/demo}"
collected="$build_dir/collected" # the collector's reports, kept after the demo
title="Vistrel crash reporter"

work=$(mktemp -d "${TMPDIR:-/tmp}/crashreporter-demo.XXXXXX")
collector_pid=""
xvfb_pid=""
cleanup() {
  local status=$?
  # The servers end by our signal: their statuses are not the demo's.
  for pid in "$xvfb_pid" "$collector_pid"; do
    [[ -z "$pid" ]] || { kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; } || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# The collector on a port the system chooses; php -S names it on its standard error.
scripts/run-collector.sh 0 "$collected" 2>"$work/collector.log" &
collector_pid=$!
address=""
for _ in $(seq 100); do
  address=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/collector.log" | head -n 1 || true)
  [[ -n "$address" ]] && break
  sleep 0.1
done
[[ -n "$address" ]] || { echo "The collector did not start:" >&2; cat "$work/collector.log" >&2; exit 1; }
echo "Reference collector listening on http://$address/upload.php, storing under $collected/"

# Plain http is for a collector on this machine only; a shipped build keeps https.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DREPORT_SERVER_SCHEME=http -DREPORT_SERVER_HOST="$address" >/dev/null
cmake --build "$build_dir" --target crashreporter
program="$build_dir/app/crashreporter"

# A sample dump: the minidump signature and some bytes. The dialog deletes it when it closes.
mkdir -p "$work/dumps"
{ printf 'MDMP\x93\xa7'; head -c 32768 /dev/urandom; } >"$work/dumps/demo.dmp"
cp "$work/dumps/demo.dmp" "$work/sent.dmp"
arguments=("Vistrel Studio" "2.4.1" "$(uname -sr) $(uname -m)" "en" "$work/dumps" "demo"
  "I was exporting a project when the program stopped." 1)

# The program's working directory is the demo folder (it keeps its checkpoint file there).
start_dialog() { (cd "$work" && exec "$program" "${arguments[@]}") & dialog_pid=$!; }

# The newest report the collector stored, if any.
stored_report() { find "$collected" -mindepth 1 -maxdepth 1 -type d -newer "$work/sent.dmp" | sort | tail -n 1; }

if [[ -n "${DISPLAY:-}" ]]; then
  echo "Opening the dialog on the sample dump $work/dumps/demo.dmp."
  echo "Type an e-mail address and a description, click Upload and read the collector's answer;"
  echo "close the dialog to end the demo."
  start_dialog
  wait "$dialog_pid" && status=0 || status=$?
  echo "crashreporter ended with exit code $status."
  report=$(stored_report)
  if [[ -n "$report" ]]; then
    echo "The collector stored the report in $report/ (report.dmp, report.json)."
  else
    echo "No report was uploaded."
  fi
  exit "$status"
fi

echo "No display: running the dialog on a private Xvfb."
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start." >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export XDG_RUNTIME_DIR="$work"

start_dialog
window=$(timeout 20 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) || {
  echo "The dialog did not appear." >&2
  exit 1
}
sleep 1 # let it paint

# As a user at the keyboard: the focus starts in the e-mail field; Tab reaches the description,
# Shift+Tab goes back to the e-mail field, and Return there presses the default button, Upload.
xdotool windowfocus --sync "$window"
xdotool key --delay 50 Tab ctrl+End
xdotool type --delay 20 " It happened twice today."
xdotool key shift+Tab
xdotool type --delay 20 "ana@example.org"
xdotool key Return

box=$(timeout 30 xdotool search --sync --onlyvisible --name "^Report upload\$" | head -n 1) || {
  echo "No answer appeared after Upload." >&2
  exit 1
}
sleep 1

mkdir -p "$build_dir/screenshots"
screenshot="$build_dir/screenshots/upload-answer.png"
import -window root "$screenshot"
echo "Screenshot of the answer: $screenshot"

# OK on the answer, then Escape closes the dialog.
xdotool windowfocus --sync "$box" key Return
sleep 0.5
xdotool windowfocus --sync "$window" key Escape
wait "$dialog_pid" && status=0 || status=$?

report=$(stored_report)
if [[ -z "$report" ]] || ! cmp -s "$work/sent.dmp" "$report/report.dmp"; then
  echo "The collector holds no copy of the sample dump." >&2
  exit 1
fi
echo "The collector stored the report in $report/:"
echo "  report.dmp (the sample dump, byte for byte) and report.json:"
sed 's/^/    /' "$report/report.json"
echo
echo "crashreporter ended with exit code $status; the sample dump has been deleted."
exit "$status"
