#!/usr/bin/env bash
# The Windows leg: cross-builds with mingw-w64 into build/windows and runs the test programs under
# Wine, in a fresh Wine prefix inside a temporary folder, against loopback servers on this host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh build windows test

cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/windows

scratch=$(mktemp -d "${TMPDIR:-/tmp}/crashreporter-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Making the prefix takes the longest; a persistent server then makes each program start quickly.
wineboot --init >/dev/null 2>&1
wineserver -w
wineserver -p

ctest --test-dir build/windows --output-on-failure -j "$(nproc)"
