#!/usr/bin/env python3
"""Crash to dialog shown, on Linux, for a host holding 1 GiB resident, small and full dumps.

bench/crashtodialog_host installs the crash handler (the build's crashreporter as the reporter),
touches the memory, prints the time and crashes; the handler writes the dump and starts the
reporter, into which bench/libdialogshown.so is preloaded: it stamps the time the dialog's window
is first exposed (Xvfb) and closes it. The figure is the difference (CLOCK_MONOTONIC both).
Figures, not pass/fail. Usage: crash_to_dialog_bench.py BUILD [--mib 1024] [--runs 3]
"""
import os
import statistics
import subprocess
import sys
import time

import benchcommon
from benchcommon import start_xvfb

GOAL_SMALL_S = 1.0


def one_crash(build, work, display, mib, kind, run):
    dumps = os.path.join(work, "dumps-%s-%d" % (kind, run))
    shown = os.path.join(work, "shown-%s-%d" % (kind, run))
    env = dict(os.environ, DISPLAY=display, BENCH_SHOWN=shown)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("LD_PRELOAD", None)
    host = subprocess.run([os.path.join(build, "bench", "crashtodialog_host"), str(mib), kind,
                           dumps, os.path.join(build, "app", "crashreporter"),
                           os.path.join(build, "bench", "libdialogshown.so")],
                          env=env, stdout=subprocess.PIPE, text=True, timeout=120)
    if host.returncode >= 0:
        raise SystemExit("the host did not crash (exit %d)" % host.returncode)
    crashed = float(host.stdout.split()[1])
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(shown):
            with open(shown) as stamp:
                words = stamp.read().split()
            if len(words) == 2:
                return float(words[1]) - crashed
        time.sleep(0.02)
    raise SystemExit("no dialog was shown for the %s dump" % kind)


def bench_crash_to_dialog(build, work, mib=1024, runs=3):
    host = os.path.join(build, "bench", "crashtodialog_host")
    if not os.path.exists(host):
        return None
    xvfb, display = start_xvfb()
    figures = {}
    try:
        for kind in ("small", "full"):
            figures[kind] = statistics.median(
                one_crash(build, work, display, mib, kind, run) for run in range(runs))
    finally:
        xvfb.terminate()
        xvfb.wait()
    figures["mib"] = mib
    return figures


def rows(figures):
    """Lines of run_bench.py's table."""
    small, full = figures["small"], figures["full"]
    return [
        "| Crash to dialog shown, Linux, %d MiB resident, small dump | %.0f ms | | %.2f | "
        "< 1 s | %s |" % (figures["mib"], small * 1e3, small / GOAL_SMALL_S,
                           "met" if small < GOAL_SMALL_S else "missed"),
        "| Crash to dialog shown, Linux, %d MiB resident, full dump | %.0f ms | | | "
        "(for scale) |  |" % (figures["mib"], full * 1e3),
    ]


if __name__ == "__main__":
    sys.exit(benchcommon.run_alone(bench_crash_to_dialog, rows, "crash-to-dialog-",
                                  "no crashtodialog_host in this build"))
