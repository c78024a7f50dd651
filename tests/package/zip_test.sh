#!/usr/bin/env bash
# The Windows .zip as a vendor ships it: made by CPack from the mingw build tree, it must hold
# crashreporter.exe, the sample host beside it, and the crash handler's library, header and CMake
# package; and the programs must need no DLL but those Windows itself has (here: those Wine
# provides), so that they run from wherever the archive is unpacked.
# Usage: zip_test.sh BUILD_DIR OBJDUMP
set -euo pipefail
build_dir=$1
objdump=$2
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

source "$(dirname "$0")/makepackage.sh"
make_package "$build_dir" ZIP
zip=$package

python3 -m zipfile -e "$zip" "$scratch/root"
files=$(cd "$scratch/root" && find . ! -type d | sort)
echo "  $files"
expected="bin/crashing-host.exe
bin/crashreporter.exe
include/crashhandler/crashhandler.h
include/crashhandler/crashhandler_codes.h
lib/cmake/VistrelCrashHandler/VistrelCrashHandlerConfig.cmake
lib/cmake/VistrelCrashHandler/VistrelCrashHandlerConfigVersion.cmake
lib/cmake/VistrelCrashHandler/VistrelCrashHandlerTargets-relwithdebinfo.cmake
lib/cmake/VistrelCrashHandler/VistrelCrashHandlerTargets.cmake
lib/libcrashhandler.a"
[[ $(sed 's|^\./[^/]*/||' <<<"$files") == "$expected" ]] ||
  fail "the archive should hold $expected, holds: $files"
for name in crashreporter crashing-host; do
  program=$(find "$scratch/root" -path "*/bin/$name.exe")
  dlls=$("$objdump" -p "$program" | awk '$1 == "DLL" && $2 == "Name:" { print $3 }')
  [[ -n $dlls ]] || fail "objdump names no DLL that the program imports"
  for dll in $dlls; do
    lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
    [[ -f $system_dlls/$lower ]] || fail "the program needs $dll, which is no system DLL"
    echo "  imports $dll"
  done
done
