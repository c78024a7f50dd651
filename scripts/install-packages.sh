#!/usr/bin/env bash
# Installs the Debian packages that a build, test or demo run needs, if any is missing.
# Usage: scripts/install-packages.sh GROUP...
#   (groups: build dialog qt6 demo package test windows analysis fresh)
set -euo pipefail

declare -A GROUP=(
  [build]="build-essential cmake ninja-build pkg-config libcurl4-openssl-dev zlib1g-dev"
  [dialog]="qtbase5-dev qtbase5-dev-tools libqt5test5 xvfb xauth x11-apps x11-utils xdotool imagemagick fonts-dejavu-core"
  [qt6]="qt6-base-dev qt6-base-dev-tools libqt6test6 qt6-qpa-plugins"
  [demo]="php-cli curl"
  # CPack's DEB generator reads the program's libraries with dpkg-shlibdeps, which needs file.
  [package]="dpkg-dev binutils file"
  # gdb and lldb read the crash handler's dumps in tests/host.
  [test]="googletest libgtest-dev php-cli openssl python3 curl libx11-dev dpkg-dev binutils file gdb lldb"
  [windows]="g++-mingw-w64-x86-64 mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 dpkg-dev perl python3 xvfb xauth xdotool fonts-wine"
  # gdb for gcore (a realistic dump, and the core writer's reference), lldb to read cores, pigz as
  # the parallel gzip to compare with.
  [analysis]="clang libclang-rt-14-dev libbenchmark-dev time python3 curl gdb lldb pigz"
  # The host side of scripts/test-fresh-debian.sh.
  [fresh]="debootstrap git"
)

wanted=()
for group in "$@"; do
  [[ -n "${GROUP[$group]+set}" ]] || { echo "unknown package group: $group" >&2; exit 2; }
  for package in ${GROUP[$group]}; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || wanted+=("$package")
  done
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

echo "Installing: ${wanted[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${wanted[@]}"
