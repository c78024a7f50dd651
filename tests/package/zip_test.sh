#!/usr/bin/env bash
# The Windows .zip as a vendor ships it: made by CPack from the mingw build tree, it must hold
# crashreporter.exe and the sample host crashing-host.exe beside it, with the crash handler's
# library, headers and CMake package, and the programs must need no DLL but those Windows itself
# has (here: those Wine provides), so that they run from wherever the archive is unpacked.
# Usage: zip_test.sh BUILD_DIR OBJDUMP
set -euo pipefail
build_dir=$1
objdump=$2
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

source "$(dirname "$0")/makepackage.sh"
make_package "$build_dir" ZIP
zip=$package

python3 -m zipfile -e "$zip" "$scratch/root"
# Below the archive's one top folder; the targets' file of the build type has its name.
top=$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 1)
files=$(cd "$scratch/root/$top" && find . ! -type d |
  sed 's/Targets-[a-z]*\.cmake$/Targets-BUILD_TYPE.cmake/' | LC_ALL=C sort)
echo "$files" | sed 's/^/  /'
expected="./bin/crashing-host.exe
./bin/crashreporter.exe
./include/crashhandler/crashhandler.h
./include/crashhandler/crashhandler_codes.h
./lib/cmake/VistrelCrashHandler/VistrelCrashHandlerConfig.cmake
./lib/cmake/VistrelCrashHandler/VistrelCrashHandlerConfigVersion.cmake
./lib/cmake/VistrelCrashHandler/VistrelCrashHandlerTargets-BUILD_TYPE.cmake
./lib/cmake/VistrelCrashHandler/VistrelCrashHandlerTargets.cmake
./lib/libcrashhandler.a"
[[ $files == "$expected" ]] || fail "the archive should hold:
$expected
holds: $files"

for program in "$scratch/root/$top/bin/crashreporter.exe" "$scratch/root/$top/bin/crashing-host.exe"; do
  dlls=$("$objdump" -p "$program" | awk '$1 == "DLL" && $2 == "Name:" { print $3 }')
  [[ -n $dlls ]] || fail "objdump names no DLL that $(basename "$program") imports"
  for dll in $dlls; do
    lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
    [[ -f $system_dlls/$lower ]] || fail "$(basename "$program") needs $dll, which is no system DLL"
    echo "  $(basename "$program") imports $dll"
  done
done
