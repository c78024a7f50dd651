#!/usr/bin/env bash
# The library as a vendor gets it: `cmake --install` of this build into a scratch prefix, then an
# application of the vendor's own (consumer/) that finds it with find_package(... CONFIG) and
# links it with one target_link_libraries line; run, it installs the handler.
# Usage: consumer_test.sh BUILD_DIR GENERATOR
set -euo pipefail
build_dir=$1
generator=$2
here="$(cd "$(dirname "$0")" && pwd)"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/crashhandler-consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$scratch/Zoë's prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in include/crashhandler/crashhandler.h lib/libcrashhandler.a \
  lib/cmake/VistrelCrashHandler/VistrelCrashHandlerConfig.cmake \
  lib/cmake/VistrelCrashHandler/VistrelCrashHandlerConfigVersion.cmake bin/crashing-host; do
  [[ -f "$prefix/$file" ]] || fail "cmake --install put no $file"
done

cmake -S "$here/consumer" -B "$scratch/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "the consumer did not configure"; }
cmake --build "$scratch/build" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "the consumer did not build"; }

output=$("$scratch/build/consumer" /bin/true "$scratch/dumps/new")
echo "$output"
[[ $output == "install: 0 "$'\n'"again: 1 the crash handler is already installed in this process" ]] ||
  fail "unexpected answers"
[[ -d "$scratch/dumps/new" ]] || fail "the dump folder was not made"

# Failures say why, in the system's words.
expect_failure() {
  local answer
  answer=$("$scratch/build/consumer" "$1" "$2" ${4:-} | head -n 1)
  echo "$answer"
  [[ $answer == "$3" ]] || fail "expected: $3"
}
expect_failure /nonexistent/crashreporter "$scratch/dumps" \
  "install: 3 the crash reporter /nonexistent/crashreporter cannot be started: No such file or directory"
expect_failure /bin/true /bin/true/crashes \
  "install: 4 the dump folder /bin/true/crashes cannot be used: /bin/true/crashes: Not a directory"
expect_failure bin/crashreporter "$scratch/dumps" \
  "install: 3 the crash reporter bin/crashreporter cannot be started: it is not an absolute path"
expect_failure /bin/true relative/crashes \
  "install: 4 the dump folder relative/crashes cannot be used: it is not an absolute path"
# The handler's memory refused: the install says so and leaves nothing half done, so that it may
# be tried again.
tight=$("$scratch/build/consumer" /bin/true "$scratch/dumps" tight)
echo "$tight"
[[ $tight == "install: 5 the dump writer's memory could not be mapped: Cannot allocate memory"$'\n'"again: 5 "* ]] ||
  fail "expected the memory to be refused twice"
