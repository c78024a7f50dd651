#!/usr/bin/env bash
# Installs what is missing, then runs every test suite in two lanes side by side:
#   linux:   the whole suite through CTest (build/test); the suites that use Qt built against
#            Qt 6 (scripts/test-qt6.sh); the whole suite built with AddressSanitizer and
#            UndefinedBehaviorSanitizer (build/asan); each fuzz target briefly.
#   windows: Qt for mingw-w64 when the machine's cache has none, the mingw-w64 cross build and its
#            tests under Wine (scripts/test-windows.sh).
# The Windows lane's one-time Qt build runs at a lower priority, so that it takes the time the
# Linux lane's tests leave idle rather than slowing them. Each lane's output goes to
# build/logs/LANE.log and is printed when the lane fails; when it passes, what ran is printed
# instead: each CTest run's summary and one line for the fuzzing.
# FUZZ_SECONDS (default 20) bounds each fuzz target's run; 0 skips them.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every package of both lanes up front: the lanes must not run apt-get side by side.
scripts/install-packages.sh build dialog qt6 demo test package windows analysis

# step NAME: marks where a step of a lane starts in its log; the summary names each CTest run's
# result after the step it belongs to.
step() { echo "== step: $*"; }

linux_lane() {
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build/test
  step "Linux suite, Qt 5 (build/test)"
  ctest --test-dir build/test --output-on-failure -j "$(nproc)"

  step "Linux suites that use Qt, on Qt 6 (build/qt6)"
  scripts/test-qt6.sh

  step "sanitized run, ASan and UBSan (build/asan)"
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRASHREPORTER_SANITIZE=ON
  cmake --build build/asan
  # verify_asan_link_order=0: the end-to-end tests preload their driver into the program, ahead
  # of the sanitizer's runtime. fast_unwind_on_malloc=0: full allocation stacks, so that the
  # suppressions can name the Qt and system libraries that keep their allocations until exit.
  ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:fast_unwind_on_malloc=0 \
  LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

  local seconds=${FUZZ_SECONDS:-20}
  step "fuzzing"
  if [[ $seconds -eq 0 ]]; then echo "fuzzing: skipped (FUZZ_SECONDS=0)"; else scripts/fuzz.sh "$seconds"; fi
}

windows_lane() {
  nice -n 10 scripts/build-qt-mingw.sh >/dev/null
  step "Wine leg, WinINet and Windows Qt (build/windows)"
  scripts/test-windows.sh
}

# summary LOG: each CTest run's summary line with its step, its time and any test it did not run,
# and the fuzzing's line.
summary() {
  awk '
    function flush() {
      if (result != "") print "   " label ": " result (seconds != "" ? " in " seconds " s" : "") \
        (skipped ? "; " skipped " not run:" notrun : "")
      result = seconds = notrun = ""; skipped = 0; listing = 0
    }
    /^== step: / { flush(); label = substr($0, 10); next }
    /tests passed, [0-9]+ tests? failed out of [0-9]+/ { flush(); result = $0; next }
    /^Total Test time \(real\) = / { seconds = $6; next }
    /^The following tests did not run:/ { listing = 1; next }
    listing && /^[[:space:]]+[0-9]+ - / { skipped++; sub(/^[[:space:]]+[0-9]+ - /, ""); notrun = notrun " " $0; next }
    listing { listing = 0 }
    /^fuzzing: / { flush(); print "   " $0 }
    END { flush() }
  ' "$1"
}

mkdir -p build/logs
declare -A pids
for lane in linux windows; do
  (
    set +e
    start=$SECONDS
    (set -euo pipefail; "${lane}_lane") >"build/logs/$lane.log" 2>&1
    status=$?
    echo "$((SECONDS - start))" >"build/logs/$lane.seconds"
    exit "$status"
  ) &
  pids[$lane]=$!
  echo "== $lane lane started (build/logs/$lane.log)"
done

failed=0
for lane in linux windows; do
  if wait "${pids[$lane]}"; then
    echo "== $lane lane passed in $(cat "build/logs/$lane.seconds") s"
    summary "build/logs/$lane.log"
  else
    echo "== $lane lane FAILED after $(cat "build/logs/$lane.seconds") s; its log:"
    cat "build/logs/$lane.log"
    failed=1
  fi
done
exit "$failed"
