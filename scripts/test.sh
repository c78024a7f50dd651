#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite through CTest; then the Windows leg
# (a mingw-w64 cross build whose tests run under Wine); then the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target briefly; last, the suites
# that use Qt built against Qt 6.
# FUZZ_SECONDS (default 20) bounds each fuzz target's run; 0 skips them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh build dialog test analysis
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$(nproc)"

scripts/test-windows.sh

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRASHREPORTER_SANITIZE=ON
cmake --build build/asan
# verify_asan_link_order=0: the end-to-end tests preload their driver into the program, ahead
# of the sanitizer's runtime. fast_unwind_on_malloc=0: full allocation stacks, so that the
# suppressions can name the Qt and system libraries that keep their allocations until exit.
ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:fast_unwind_on_malloc=0 \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

seconds=${FUZZ_SECONDS:-20}
[[ $seconds -eq 0 ]] || scripts/fuzz.sh "$seconds"

# The Qt-using suites again, built against Qt 6.
scripts/test-qt6.sh
