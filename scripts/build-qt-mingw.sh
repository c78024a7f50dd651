#!/usr/bin/env bash
# Builds Qt 5.15 (qtbase) for the mingw-w64 cross compilers from Debian's own source package and
# installs it, static and release, into a cache folder outside the clone; prints that folder.
#
#   scripts/build-qt-mingw.sh [--print-prefix]
#
# The folder is $CRASHREPORTER_CACHE (default ~/.cache/crashreporter)/qt-VERSION-mingw-HASH, where
# HASH covers the exact source version and the configure options, so a changed option builds anew
# and an unchanged one is reused. It appears only once the install is complete: a build that
# stopped half-way is never taken for a finished one. --print-prefix prints the folder without
# building (the source version it names may still need the deb-src entries added). CRASHREPORTER_JOBS (default: the number of CPUs) sets make's parallel jobs.
#
# Only what the dialog and its Windows tests need is built: Core, Gui, Widgets, the Windows
# platform plugin, PNG and the test library; no OpenGL, D-Bus, ICU, SQL, network or TLS.
set -euo pipefail
cd "$(dirname "$0")/.."

source_package=qtbase-opensource-src
# A plain environment (env -i, a fresh chroot) may have no HOME: the account's own home then.
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${CRASHREPORTER_CACHE:-$home/.cache/crashreporter}
jobs=${CRASHREPORTER_JOBS:-$(nproc)}

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

source_version() {
  { apt-cache showsrc "$source_package" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n 1 || true
}

# Debian's archive serves the sources beside the binaries: a deb-src entry for each deb entry of
# the system's own sources, in a file of ours.
add_source_entries() {
  local list=/etc/apt/sources.list.d/crashreporter-deb-src.sources
  echo "Adding deb-src entries ($list) to fetch $source_package" >&2
  {
    for file in /etc/apt/sources.list.d/*.sources; do
      [[ -f $file && $file != "$list" ]] || continue
      # Each stanza keeps its URIs, suites, components and key; only its type changes.
      sed -E 's/^Types:.*/Types: deb-src/' "$file"
      echo
    done
    if [[ -f /etc/apt/sources.list ]]; then
      sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\)[[:space:]]\+\(.*\)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
        /etc/apt/sources.list
    fi
  } | "${as_root[@]}" tee "$list" >/dev/null
  "${as_root[@]}" apt-get update -q >&2
}

version=$(source_version)
if [[ -z $version ]]; then
  add_source_entries
  version=$(source_version)
fi
[[ -n $version ]] || { echo "no source package $source_package in the apt sources" >&2; exit 1; }
upstream=${version#*:}
upstream=${upstream%%+*}
upstream=${upstream%%-*}

mkspec=win32-g++-posix
configure_options=(
  -xplatform "$mkspec" -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -opensource -confirm-license -release -static
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-openssl -no-direct2d -no-vulkan
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -no-freetype -no-libjpeg -no-gif
  -no-feature-sql -no-feature-network -no-feature-concurrent -no-feature-xml
  -no-feature-printer
  # The dfsg source drops the bundled Wintab headers, and mingw has none.
  -no-feature-tabletevent
)
# The plain x86_64-w64-mingw32-g++ is the win32-thread one here; std::thread and std::mutex,
# which Qt and GoogleTest use, need the POSIX-thread compilers: a copy of the win32-g++ mkspec
# that names them.
mkspec_compilers='QMAKE_CC = $${CROSS_COMPILE}gcc-posix
QMAKE_CXX = $${CROSS_COMPILE}g++-posix
QMAKE_LINK_C = $$QMAKE_CC
QMAKE_LINK_C_SHLIB = $$QMAKE_CC
QMAKE_LINK = $$QMAKE_CXX
QMAKE_LINK_SHLIB = $$QMAKE_CXX'
key=$(printf '%s\n' "$version" "${configure_options[@]}" "$mkspec_compilers" | sha256sum | cut -c1-12)
prefix=$cache/qt-$upstream-mingw-$key

if [[ ${1:-} == --print-prefix ]]; then
  echo "$prefix"
  exit 0
fi
if [[ -f $prefix/lib/cmake/Qt5/Qt5Config.cmake ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# One build per key at a time; a second caller waits, then finds the finished install.
exec 9>"$prefix.lock"
flock 9
if [[ -f $prefix/lib/cmake/Qt5/Qt5Config.cmake ]]; then
  echo "$prefix"
  exit 0
fi

scripts/install-packages.sh build windows >&2
# What an interrupted build of this key left behind (the lock is ours): start afresh.
rm -rf "$prefix" "$cache/.build-qt-$upstream-$key".*
scratch=$(mktemp -d "$cache/.build-qt-$upstream-$key.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
started=$SECONDS

echo "Fetching $source_package $version into $scratch" >&2
(cd "$scratch" && apt-get source -q "$source_package=$version" >&2)
src=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -n 1)
[[ -d $src/mkspecs/win32-g++ ]] || { echo "unpacked source not found in $scratch" >&2; exit 1; }

mkdir "$src/mkspecs/$mkspec"
awk -v compilers="$mkspec_compilers" '/^load\(qt_config\)/ { print compilers } { print }' \
  "$src/mkspecs/win32-g++/qmake.conf" >"$src/mkspecs/$mkspec/qmake.conf"
echo '#include "../win32-g++/qplatformdefs.h"' >"$src/mkspecs/$mkspec/qplatformdefs.h"
grep -q gcc-posix "$src/mkspecs/$mkspec/qmake.conf" || { echo "mkspec not adapted" >&2; exit 1; }

mkdir "$scratch/build"
echo "Configuring Qt $version for mingw-w64 (a few minutes)" >&2
(cd "$scratch/build" && "$src/configure" -prefix "$prefix" "${configure_options[@]}" >&2)
echo "Building Qt with $jobs jobs" >&2
make -C "$scratch/build" -j"$jobs" >&2
# Installed into a staging root first; the finished tree is then renamed into place at once.
make -C "$scratch/build" install INSTALL_ROOT="$scratch/staging" >&2
mv "$scratch/staging$prefix" "$prefix"
echo "Qt for mingw-w64 installed in $prefix ($(((SECONDS - started) / 60)) min)" >&2
echo "$prefix"
