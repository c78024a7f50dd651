#!/usr/bin/env bash
# The install step and the .deb as a vendor ships them: cmake --install into a scratch prefix;
# the .deb made by CPack from the build tree, unpacked into a scratch root (the files dpkg would
# install; no maintainer scripts are needed), and the program from it run on Xvfb by
# TEST_PROGRAM, which finds it in INSTALLED_CRASHREPORTER.
# Usage: package_test.sh BUILD_DIR TEST_PROGRAM
set -euo pipefail
build_dir=$1
test_program=$2

source "$(dirname "$0")/makepackage.sh"

# What a vendor's own install step gets.
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
# The program, the sample host beside it, and the crash handler's library, header and CMake
# package (tests/host/consumer_test.sh links an application against them).
host_files="./bin/crashing-host
./bin/crashreporter
./include/crashhandler/crashhandler.h
./include/crashhandler/crashhandler_codes.h
./lib/cmake/VistrelCrashHandler/VistrelCrashHandlerConfig.cmake
./lib/cmake/VistrelCrashHandler/VistrelCrashHandlerConfigVersion.cmake
./lib/cmake/VistrelCrashHandler/VistrelCrashHandlerTargets-BUILD_TYPE.cmake
./lib/cmake/VistrelCrashHandler/VistrelCrashHandlerTargets.cmake
./lib/libcrashhandler.a"
# The targets' file of the build type has its name.
listing() { find . ! -type d | sed 's/Targets-[a-z]*\.cmake$/Targets-BUILD_TYPE.cmake/' | LC_ALL=C sort; }
installed=$(cd "$scratch/prefix" && listing)
[[ $installed == "$host_files" ]] || fail "cmake --install should put these files:
$host_files
put: $installed"

make_package "$build_dir" DEB
deb=$package
dpkg-deb -I "$deb" control | sed 's/^/  /'

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
files=$(cd "$root" && listing)
[[ $files == "$(sed 's|^\./|./usr/|' <<<"$host_files")" ]] || fail "the package should hold what the install step puts, holds: $files"
program="$root/usr/bin/crashreporter"

# Every library the program links directly must come from a package that Depends names, or a
# machine without the build's packages could not start it.
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
libraries=$(ldd "$program")
needed=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
[[ -n $needed ]] || fail "objdump names no library that the program needs"
for soname in $needed; do
  # "libx.so.1 => /path (address)", or "/path (address)" for the dynamic loader.
  path=$(awk -v soname="$soname" '$1 == soname && $2 == "=>" { print $3 }
    $1 ~ "^/" && $1 ~ "/" soname "$" { print $1 }' <<<"$libraries")
  [[ -n $path ]] || fail "$soname is not on this machine"
  owner=""
  for candidate in "$path" "/usr$path" "${path#/usr}"; do
    owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && break
  done
  [[ -n $owner ]] || fail "no package owns $path ($soname)"
  [[ $depends == *" $owner "* ]] || fail "$soname comes from $owner, which Depends does not name:$depends"
  echo "  $soname: $owner"
done

INSTALLED_CRASHREPORTER="$program" "$test_program"
