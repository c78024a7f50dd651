#!/usr/bin/env bash
# Makes the README's pictures of the dialog as a host opens it, both on a private Xvfb:
#   docs/dialog-linux.png    the Linux build (no window manager, so no window frame)
#   docs/dialog-windows.png  the Windows build under Wine, inside Wine's virtual desktop, which
#                            draws the window frame and title as Windows does
# The Windows picture comes from the test build (crashreporter-driven.exe, the same program with
# the test driver linked in), whose driver says when the window is up and closes it afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh build dialog windows test
source scripts/windows-common.sh
mkdir -p docs

title="Vistrel crash reporter"
arguments=("Vistrel Studio" "2.4.1" "Windows 10 x64" "en")
base=crash-20261220-231507
linux_folder=/home/ana/.local/share/Vistrel/crashes
windows_folder='C:\Users\Ana\AppData\Local\Vistrel\CrashDumps'

cmake -S . -B build/screenshot -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/screenshot --target crashreporter
windows_configure
cmake --build build/windows --target crashreporter-driven

program=
cleanup() {
  [[ -z $program ]] || kill "$program" 2>/dev/null || true
  wine_session_stop
}
trap cleanup EXIT
wine_session_start

# Linux: the window is found by its title once it is mapped; a moment more for the first paint.
QT_QPA_PLATFORM=xcb build/screenshot/app/crashreporter "${arguments[@]}" "$linux_folder" "$base" "" 1 &
program=$!
window=$(timeout 20 xdotool search --sync --name "^$title\$" | head -n 1)
sleep 1
import -window "$window" docs/dialog-linux.png
kill "$program"
wait "$program" || true
program=

# Windows: the driver logs a mark once the dialog is shown and closes it on the go-ahead file.
driver=$wine_scratch/driver
mkdir -p "$driver"
printf '%s\n' "wait-shown Dialog" "mark shown" "wait-signal close" "close Dialog" >"$driver/script"
export CRASHREPORTER_DRIVER_SCRIPT="Z:${driver//\//\\}\\script" CRASHREPORTER_DRIVER_LOG="Z:${driver//\//\\}\\log"
exe=$(find build/windows -name crashreporter-driven.exe | head -n 1)
wine explorer /desktop=screenshot,800x600 "Z:$(realpath "$exe" | tr / '\\')" \
  "${arguments[@]}" "$windows_folder" "$base" "" 1 &
program=$!
for _ in $(seq 200); do
  grep -q '^mark' "$driver/log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^mark' "$driver/log" || { echo "the Windows dialog did not show" >&2; exit 1; }
sleep 1
desktop=$(xdotool search --name "screenshot" | head -n 1)
# The desktop's plain background around the dialog is cut away.
import -window "$desktop" "$wine_scratch/desktop.png"
convert "$wine_scratch/desktop.png" -trim +repage docs/dialog-windows.png
touch "$driver/close"
wait "$program" || true
program=

echo "Screenshots: docs/dialog-linux.png docs/dialog-windows.png"
