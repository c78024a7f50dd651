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
launcher=
cleanup() {
  [[ -z $launcher ]] || kill "$launcher" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The test programs cannot start host programs from inside Wine: the launcher starts their
# loopback servers for them.
coproc LAUNCHER { exec python3 tests/windows/server_launcher.py; }
launcher=$LAUNCHER_PID
read -r -t 10 port <&"${LAUNCHER[0]}"
export CRASHREPORTER_SERVER_LAUNCHER=$port

# Making the prefix takes the longest. A persistent Wine server keeps the prefix's own service
# processes running for the whole run, so that each test program starts quickly; they are started
# here, away from CTest's output pipes, which they would otherwise hold open.
echo "Making a Wine prefix in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1

ctest --test-dir build/windows --output-on-failure -j "$(nproc)" "$@"
