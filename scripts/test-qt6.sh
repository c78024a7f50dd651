#!/usr/bin/env bash
# Builds the same sources against Qt 6 (build/qt6, -DCRASHREPORTER_QT_MAJOR=6) and runs every
# suite that uses Qt through CTest: the dialog's Qt tests, the built program's end-to-end
# tests on Xvfb and its .deb. The suites without Qt run in the Qt 5 build. Arguments go to CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh build dialog qt6 test
cmake -S . -B build/qt6 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRASHREPORTER_QT_MAJOR=6
cmake --build build/qt6
ctest --test-dir build/qt6 --output-on-failure -j "$(nproc)" -R '^(dialog\.|app\.|package\.|hostile\.upload$)' "$@"
