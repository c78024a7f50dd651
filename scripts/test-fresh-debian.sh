#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would, on a fresh Debian 12: a debootstrap
# minbase root with git added, a clone of this repository's current commit in it, and
# `scripts/demo.sh` and `scripts/test.sh` each started there with `env -i PATH=...` (no LANG, no
# HOME), with /proc, /dev and /sys mounted. Needs root (debootstrap, mount, chroot) and the
# Debian mirror of this machine's apt sources. Takes as long as the test run plus installing
# every package group in the root (520 MB from the mirror, 2.6 GB installed).
#
#   scripts/test-fresh-debian.sh [--dir DIR] [--keep] [--mirror URI] [--no-demo] [--no-test]
#
# DIR (default build/fresh-debian) gets the root (DIR/root) and a log of each step
# (DIR/STEP.log); an old root there is removed first. Qt for mingw-w64 from this machine's cache
# (scripts/build-qt-mingw.sh; $CRASHREPORTER_CACHE, default ~/.cache/crashreporter) is bound
# into the root's cache, so that its 30 minutes' build is not repeated. Every mount is undone
# when the script ends, also on an interrupt. The root is removed after a passing run unless
# --keep is given, and kept after a failure. The exit status is 0 when every step passed;
# otherwise the script names the step that failed and its log.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/fresh-debian
keep=0
mirror=
run_demo=1
run_test=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --mirror) mirror=$2; shift 2 ;;
    --no-demo) run_demo=0; shift ;;
    --no-test) run_test=0; shift ;;
    *) echo "usage: $0 [--dir DIR] [--keep] [--mirror URI] [--no-demo] [--no-test]" >&2; exit 2 ;;
  esac
done

# The plain environment of the commands inside the root: Debian's default PATH and nothing else.
plain_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
suite=bookworm
clone=/root/crashreporter

lacks() { # STEP WHY: the step that this machine or the root lacks, and the script's end.
  echo "== FAILED at step \"$1\": $2" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || lacks "root" "debootstrap, mount and chroot need root: run it with sudo"

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
root=$dir/root

# The first Debian mirror for the suite in this machine's apt sources, one-line or deb822 form.
host_mirror() {
  local file
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n -E "s/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+${suite}[[:space:]].*/\2/p" \
      /etc/apt/sources.list
  fi
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    # Stanzas are separated by blank lines; one of type deb whose suites hold the plain suite.
    awk -v suite="$suite" '
      function check() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uris != "") {
          split(uris, u, " "); print u[1]
        }
        types = suites = uris = ""
      }
      /^[[:space:]]*$/ { check(); next }
      /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
      END { check() }
    ' "$file"
  done
}
[[ -n $mirror ]] || mirror=$(host_mirror | head -n 1)
[[ -n $mirror ]] || lacks "mirror" "no deb entry for $suite in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources; name one with --mirror URI"

# Everything mounted inside the root, innermost last; cleanup undoes it in reverse order.
mounts=()
mounted_under_root() { awk -v root="$root" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo; }

# Ends what still runs inside the root (started by the commands below: servers, Xvfb,
# wineserver), by process id.
stop_root_processes() {
  local pid signal
  for signal in TERM KILL; do
    local found=0
    for pid in /proc/[0-9]*; do
      pid=${pid#/proc/}
      [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$root" ]] || continue
      kill "-$signal" "$pid" 2>/dev/null && found=1
    done
    [[ $found -eq 1 ]] || return 0
    sleep 2
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  [[ -d $root ]] && stop_root_processes
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -R -l "${mounts[i]}" 2>/dev/null ||
      echo "could not unmount ${mounts[i]}" >&2
  done
  if [[ -n $(mounted_under_root) ]]; then
    echo "still mounted under $root, left as it is:" >&2
    mounted_under_root >&2
  elif [[ $status -eq 0 && $keep -eq 0 && -d $root ]]; then
    rm -rf "$root"
  elif [[ -d $root ]]; then
    echo "The root stays in $root (remove it with rm -rf once nothing is mounted in it)."
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# step NAME COMMAND...: runs one step with its output in DIR/NAME.log (also shown), and names the
# step if it fails.
step() {
  local name=$1 log=$dir/$1.log started=$SECONDS
  shift
  echo "== $name"
  # In the background, so that a signal to this script ends the wait at once (cleanup then
  # stops what runs in the root).
  ("$@" 2>&1 | tee "$log"; exit "${PIPESTATUS[0]}") &
  if wait "$!"; then
    echo "== $name passed in $((SECONDS - started)) s"
  else
    lacks "$name" "see $log"
  fi
}

# in_root COMMAND...: a command inside the root, in a plain environment.
in_root() { chroot "$root" /usr/bin/env -i PATH="$plain_path" "$@"; }

if [[ -n $(mounted_under_root) ]]; then
  lacks "fresh root" "something is still mounted under $root: $(mounted_under_root | tr '\n' ' ')"
fi
rm -rf "$root"

step host-packages scripts/install-packages.sh fresh

commit=$(git rev-parse HEAD)
branch=$(git symbolic-ref --short -q HEAD || true)
[[ -z $(git status --porcelain --untracked-files=no) ]] ||
  echo "Note: uncommitted changes are not in the clone; it holds commit $commit."

step debootstrap debootstrap --variant=minbase "$suite" "$root" "$mirror"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# What Debian's installer writes and debootstrap does not: without it localhost has no address,
# as on a machine whose /etc/hosts was lost.
[[ -f $root/etc/hosts ]] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

mount_in_root() { # TARGET MOUNT-ARGUMENTS...
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounts+=("$target")
}
mount_in_root /proc -t proc proc
mount_in_root /sys -t sysfs sysfs
mount_in_root /dev --rbind /dev
mount --make-rslave "$root/dev"

# Qt for mingw-w64, when this machine has built it, at the path the root's own build looks for.
qt_cache=${CRASHREPORTER_CACHE:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache/crashreporter}
if compgen -G "$qt_cache/qt-*-mingw-*/lib/cmake/Qt5/Qt5Config.cmake" >/dev/null; then
  mount_in_root /root/.cache/crashreporter --bind "$qt_cache"
  echo "Qt for mingw-w64 from $qt_cache is bound into the root's cache."
else
  echo "No Qt for mingw-w64 in $qt_cache: the test run in the root builds it (about 30 min)."
fi

# git from the root's own archive, as a newcomer adds it; the clone comes from a bundle of this
# repository's commit, made outside and read inside.
step git in_root sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends git'
if [[ -n $branch ]]; then
  git bundle create -q "$root/tmp/crashreporter.bundle" "refs/heads/$branch"
  step clone in_root git clone -q --branch "$branch" /tmp/crashreporter.bundle "$clone"
else
  git bundle create -q "$root/tmp/crashreporter.bundle" HEAD
  step clone in_root git clone -q /tmp/crashreporter.bundle "$clone"
fi
[[ $(in_root git -C "$clone" rev-parse HEAD) == "$commit" ]] || lacks clone "the clone does not hold $commit"

if [[ -d $root/root/.cache/crashreporter ]]; then
  prefix=$(in_root sh -c "cd $clone && scripts/build-qt-mingw.sh --print-prefix" 2>/dev/null || true)
  [[ -f $root$prefix/lib/cmake/Qt5/Qt5Config.cmake ]] ||
    echo "Note: the root's Qt source version differs from the cached build's; its test run builds Qt anew."
fi

[[ $run_demo -eq 0 ]] || step demo in_root sh -c "cd $clone && exec scripts/demo.sh"
[[ $run_test -eq 0 ]] || step test in_root sh -c "cd $clone && exec scripts/test.sh"
echo "== Every step passed on a fresh Debian $suite minbase root (commit $commit)."
