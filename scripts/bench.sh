#!/usr/bin/env bash
# Builds a Release tree with the benchmarks and prints their table (figures, not pass/fail).
# The core dumps alone: python3 bench/core_bench.py build/bench (needs gdb for gcore).
# Usage: scripts/bench.sh [--sizes 1,64,512] [--startup-runs N]
# The build's crashreporter uploads to a sink on 127.0.0.1:BENCH_PORT (default 47813).
# Over a 20 Mbit/s link (root, ~8 min): python3 bench/throttled_upload_bench.py build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh build dialog analysis
port=${BENCH_PORT:-47813}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRASHREPORTER_BENCH=ON \
  -DBUILD_TESTING=OFF -DREPORT_SERVER_SCHEME=http -DREPORT_SERVER_HOST="127.0.0.1:$port" >/dev/null
cmake --build build/bench >/dev/null
exec python3 bench/run_bench.py build/bench --program-port "$port" "$@"
