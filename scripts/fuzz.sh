#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) in build/fuzz and runs each for a bounded
# time from its seeds in fuzz/corpus/<target>/. New inputs go to build/fuzz/corpus/, crashes to
# build/fuzz/artifacts/; the script fails on the first target that finds a fault.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET (default 60)] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(fuzz_checkpoint fuzz_formbody fuzz_response fuzz_textconversion)

scripts/install-packages.sh build analysis
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCRASHREPORTER_FUZZ=ON -DCRASHREPORTER_BUILD_DIALOG=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build/fuzz --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build/fuzz/artifacts
runs=()
for target in "${targets[@]}"; do
  mkdir -p "build/fuzz/corpus/$target"
  echo "== $target, ${seconds} s"
  # The first directory receives new inputs; the seeds in the repository stay as they are.
  status=0
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
    "build/fuzz/corpus/$target" "fuzz/corpus/$target" >"build/fuzz/$target.log" 2>&1 || status=$?
  # Without libFuzzer's progress lines; the whole output stays in the log.
  grep -v '^#[0-9]' "build/fuzz/$target.log" | tail -n "$([[ $status -eq 0 ]] && echo 6 || echo 80)"
  [[ $status -eq 0 ]] || { echo "$target found a fault; see build/fuzz/artifacts/" >&2; exit 1; }
  runs+=("$target $(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$target.log" | tail -n 1) runs")
done
# One line for the whole run (the test run's summary shows it).
joined=$(printf ', %s' "${runs[@]}")
echo "fuzzing: ${#targets[@]} targets, ${seconds} s each, no fault (${joined:2})"
