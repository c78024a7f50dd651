#!/usr/bin/env bash
# The Windows .zip as a vendor ships it: made by CPack from the mingw build tree, it must hold
# crashreporter.exe alone, and the program must need no DLL but those Windows itself has (here:
# those Wine provides), so that it runs from wherever the archive is unpacked.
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
[[ $(wc -l <<<"$files") -eq 1 && $files == */bin/crashreporter.exe ]] ||
  fail "the archive should hold bin/crashreporter.exe alone, holds: $files"
program="$scratch/root/${files#./}"

dlls=$("$objdump" -p "$program" | awk '$1 == "DLL" && $2 == "Name:" { print $3 }')
[[ -n $dlls ]] || fail "objdump names no DLL that the program imports"
for dll in $dlls; do
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
  [[ -f $system_dlls/$lower ]] || fail "the program needs $dll, which is no system DLL"
  echo "  imports $dll"
done
