#!/usr/bin/env bash
# Builds crashreporter and opens its dialog on a sample dump, as a crashed host would.
# Without a display ($DISPLAY empty) the dialog runs on a private Xvfb: the script saves a
# screenshot, prints where it is, closes the dialog and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-packages.sh build dialog demo

build_dir="$root/build/demo"
cmake_options=(-DBUILD_TESTING=OFF)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_options[@]}" >/dev/null
cmake --build "$build_dir" --target crashreporter
program="$build_dir/app/crashreporter"
title="Vistrel crash reporter"

work=$(mktemp -d "${TMPDIR:-/tmp}/crashreporter-demo.XXXXXX")
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A sample dump: the minidump signature and some bytes. The dialog deletes it when it closes.
mkdir -p "$work/dumps"
{ printf 'MDMP\x93\xa7'; head -c 32768 /dev/urandom; } >"$work/dumps/demo.dmp"
arguments=("Vistrel Studio" "2.4.1" "$(uname -sr) $(uname -m)" "en" "$work/dumps" "demo"
  "I was exporting a project when the program stopped." 1)

# The program's working directory is the demo folder (it keeps its checkpoint file there).
start_dialog() { (cd "$work" && exec "$program" "${arguments[@]}") & dialog_pid=$!; }

if [[ -n "${DISPLAY:-}" ]]; then
  echo "Opening the dialog on the sample dump $work/dumps/demo.dmp; close it to end the demo."
  start_dialog
  wait "$dialog_pid" && status=0 || status=$?
  echo "crashreporter ended with exit code $status."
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

mkdir -p "$build_dir/screenshots"
screenshot="$build_dir/screenshots/dialog.png"
import -window root "$screenshot"
echo "Screenshot of the dialog: $screenshot"

# Close it as a user would, with the Escape key.
xdotool windowfocus --sync "$window" key Escape
wait "$dialog_pid" && status=0 || status=$?
if [[ -e "$work/dumps/demo.dmp" ]]; then
  echo "The sample dump is still there after the dialog closed." >&2
  exit 1
fi
echo "crashreporter ended with exit code $status; the sample dump has been deleted."
exit "$status"
