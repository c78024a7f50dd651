#!/usr/bin/env bash
# The Windows leg: builds Qt for mingw-w64 when the cache has none (scripts/build-qt-mingw.sh,
# about 15 minutes on two cores, once per machine), cross-builds everything with mingw-w64 into
# build/windows, and runs the test programs under Wine, in a fresh Wine prefix inside a temporary
# folder with a private Xvfb, against loopback servers on this host. Arguments go to CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh build windows test
source scripts/windows-common.sh

# Wine matches a certificate's DNS names only, so the HTTPS tests reach their server as localhost.
getent ahosts localhost >/dev/null || {
  echo "This machine gives localhost no address (no entry in /etc/hosts): the Windows leg's HTTPS tests need one." >&2
  exit 1
}

windows_configure
cmake --build build/windows

launcher=
cleanup() {
  [[ -z $launcher ]] || kill "$launcher" 2>/dev/null || true
  wine_session_stop
}
trap cleanup EXIT
wine_session_start

# The test programs cannot start host programs from inside Wine: the launcher starts their
# loopback servers and helpers (xdotool on the session's display) for them.
coproc LAUNCHER { exec python3 tests/windows/server_launcher.py; }
launcher=$LAUNCHER_PID
read -r -t 10 port <&"${LAUNCHER[0]}"
export CRASHREPORTER_SERVER_LAUNCHER=$port

# Each program runs once: a failure fails the leg.
ctest --test-dir build/windows --output-on-failure -j "$(nproc)" "$@"
