#!/usr/bin/env bash
# A crash the whole way to a stored report: starts the reference collector on loopback, builds
# crashreporter for it, sending gzip-compressed (REPORT_UPLOAD_ENCODING=gzip), and the sample
# host crashing-host beside it, then runs the host, which crashes (a null write, or the kind
# named as the first argument: abort, stack-overflow, thread...). Its crash handler writes the
# dump and opens the dialog on it. Type an e-mail address and a description, click Upload, read
# the collector's answer, then close.
# Without a display ($DISPLAY empty) the dialog runs on a private Xvfb: the script fills the
# fields and clicks Upload itself, saves a screenshot of the answer, prints where it and the
# stored report are, closes the dialog and ends. The collector stops when the script ends.
# The exit status is 0 once the dialog was closed and, without a display, the report stored;
# non-zero if the demo failed on the way.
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
reporter_pid=""
cleanup() {
  local status=$?
  # The servers (and a dialog still open) end by our signal: their statuses are not the demo's.
  for pid in "$reporter_pid" "$xvfb_pid" "$collector_pid"; do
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
  -DREPORT_SERVER_SCHEME=http -DREPORT_SERVER_HOST="$address" -DREPORT_UPLOAD_ENCODING=gzip >/dev/null
cmake --build "$build_dir" --target crashreporter crashing-host
host="$build_dir/app/crashing-host"
kind="${1:-null-write}"

# The host keeps its dumps in its per-user state folder; here one inside the demo folder.
export XDG_STATE_HOME="$work/state"
dumps="$XDG_STATE_HOME/Crashing Host/crashes"

# The host crashes in the demo folder, which the dialog it starts keeps as its working directory
# (its checkpoint file goes there). Its end is the crash's: a signal, never 0.
crash_host() {
  echo "Starting $host $kind, which crashes."
  local status=0
  (cd "$work" && exec "$host" "$kind") || status=$?
  ((status > 128)) || { echo "crashing-host did not crash (exit status $status)." >&2; exit 1; }
  echo "crashing-host ended by signal $((status - 128)) ($(kill -l $((status - 128)))); its crash handler wrote"
  echo "the dump and started the dialog."
}

# The dialog's window once it shows, and its process.
find_dialog() {
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) || {
    echo "The dialog did not appear." >&2
    exit 1
  }
  reporter_pid=$(xdotool getwindowpid "$window")
  dump=$(find "$dumps" -name '*.dmp' | head -n 1)
  [[ -n $dump ]] || { echo "The crash handler wrote no dump in $dumps." >&2; exit 1; }
  echo "The dialog shows the dump $dump ($(stat -c %s "$dump") bytes)."
  # The dialog deletes the dump when it closes; this copy is what it sends.
  cp "$dump" "$work/sent.dmp"
}

# The newest report the collector stored, if any.
stored_report() { find "$collected" -mindepth 1 -maxdepth 1 -type d -newer "$work/sent.dmp" | sort | tail -n 1; }

if [[ -n "${DISPLAY:-}" ]]; then
  crash_host
  find_dialog
  echo "Type an e-mail address and a description, click Upload and read the collector's answer;"
  echo "close the dialog to end the demo."
  tail --pid="$reporter_pid" -f /dev/null
  reporter_pid=""
  echo "The dialog was closed."
  report=$(stored_report)
  if [[ -n "$report" ]]; then
    echo "The collector stored the report in $report/ (report.dmp, report.json)."
  else
    echo "No report was uploaded."
  fi
  exit 0
fi

echo "No display: running the dialog on a private Xvfb."
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start." >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export XDG_RUNTIME_DIR="$work"

crash_host
find_dialog
sleep 1 # let it paint

# As a user at the keyboard: the focus starts in the e-mail field; Tab reaches the description,
# Shift+Tab goes back to the e-mail field, and Return there presses the default button, Upload.
xdotool windowfocus --sync "$window"
xdotool key --delay 50 Tab
xdotool type --delay 20 "I was exporting a project when the program stopped."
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
timeout 20 tail --pid="$reporter_pid" -f /dev/null || { echo "The dialog did not close." >&2; exit 1; }
reporter_pid=""

report=$(stored_report)
if [[ -z "$report" ]] || ! cmp -s "$work/sent.dmp" "$report/report.dmp"; then
  echo "The collector holds no copy of the dump." >&2
  exit 1
fi
echo "The collector stored the report in $report/:"
echo "  report.dmp (the host's dump, byte for byte) and report.json:"
sed 's/^/    /' "$report/report.json"
echo
[[ -e $dump ]] && { echo "The dialog left the dump behind." >&2; exit 1; }
echo "The dialog was closed; the dump has been deleted."
echo "Read the stored dump with: gdb $host $report/report.dmp"
exit 0
