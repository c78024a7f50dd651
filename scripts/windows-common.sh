# Sourced by the scripts that build the Windows program and run it under Wine
# (scripts/test-windows.sh, scripts/screenshots.sh); run from the repository root.

# windows_configure: makes sure Qt for mingw-w64 is built (once per machine, in the cache that
# scripts/build-qt-mingw.sh names) and configures the cross build in build/windows against it.
windows_configure() {
  local qt
  qt=$(scripts/build-qt-mingw.sh)
  cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$qt"
}

# wine_session_start: a fresh Wine prefix in a temporary folder with the fonts that Windows
# dialogs expect, a private Xvfb display for its windows, and a persistent Wine server, so that
# each program starts in well under a second. Exports WINEPREFIX, DISPLAY, LC_ALL and Wine's settings;
# sets wine_scratch. wine_session_stop ends it all: call it from the caller's EXIT trap.
wine_session_start() {
  wine_scratch=$(mktemp -d "${TMPDIR:-/tmp}/crashreporter-wine.XXXXXX")
  export WINEPREFIX="$wine_scratch/prefix" WINEARCH=win64 WINEDEBUG=-all
  # A new prefix would otherwise offer to install Mono and Gecko.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine writes file names in the Unix locale's character set: in the C locale (a plain
  # environment without LANG) it cannot create a file or folder whose name is not ASCII.
  # Debian's libc always has C.UTF-8.
  export LC_ALL=C.UTF-8

  # -displayfd: the server takes a free display number and writes it when it is ready.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$wine_scratch/display" \
    2>"$wine_scratch/xvfb.log" &
  wine_xvfb=$!
  local waited=0
  until [[ -s $wine_scratch/display ]] && grep -q . "$wine_scratch/display"; do
    ((waited++ < 100)) || { echo "Xvfb did not start: $(cat "$wine_scratch/xvfb.log")" >&2; return 1; }
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$wine_scratch/display")"

  # Making the prefix takes the longest. The persistent server keeps the prefix's own service
  # processes running for the whole session; they are started here, away from the callers'
  # output pipes, which they would otherwise hold open.
  echo "Making a Wine prefix in $WINEPREFIX (display $DISPLAY)"
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot --init </dev/null >/dev/null 2>&1
  # Wine looks for fonts in the prefix only. Without these, "MS Shell Dlg 2" falls on whatever
  # the host has and dialogs lay out badly.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  # Qt writes its messages and Qt Test its results to the debugger's output, not to stdout, in a
  # process without a console (every process under Wine here). Wine takes no QT_ variable from
  # the host's environment, so the prefix's own environment sets it.
  wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null
  # No window manager here: windows that Wine leaves to one wait 2 s for it on every unmap.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
}

wine_session_stop() {
  wineserver -k 2>/dev/null || true
  [[ -z ${wine_xvfb:-} ]] || kill "$wine_xvfb" 2>/dev/null || true
  [[ -z ${wine_scratch:-} ]] || rm -rf "$wine_scratch"
}
