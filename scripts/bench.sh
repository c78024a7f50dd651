#!/usr/bin/env bash
# Builds a Release tree with the benchmarks and prints their table (figures, not pass/fail).
# Usage: scripts/bench.sh [--sizes 1,64,512] [--startup-runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh build dialog analysis
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRASHREPORTER_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench >/dev/null
exec python3 bench/run_bench.py build/bench "$@"
