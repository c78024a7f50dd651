#!/usr/bin/env python3
"""Core dumps of a process holding 1 GiB resident: the full kind's write time and size beside
gcore's of the same process, and the small kind's size beside the full one.

Each run starts bench/core_holder (which touches the memory), runs `gcore` against it while it
waits, then sends it SIGUSR1: it crashes, its handler has a child write the core with writeCore,
and it prints the time from the signal to the child's end. Figures, not pass/fail.
Usage: core_bench.py BUILD [--mib 1024] [--runs 3]
"""
import os
import signal
import statistics
import subprocess
import sys
import time

import benchcommon
from benchcommon import MIB


def one_crash(build, work, mib, kind, with_gcore):
    core = os.path.join(work, "%s.core" % kind)
    holder = subprocess.Popen([os.path.join(build, "bench", "core_holder"), str(mib), kind, core],
                              stdout=subprocess.PIPE, text=True)
    line = holder.stdout.readline().split()
    if not line or line[0] != "ready":
        raise SystemExit("core_holder did not start")
    pid = int(line[1])
    gcore = None
    if with_gcore:
        prefix = os.path.join(work, "gcore")
        start = time.perf_counter()
        subprocess.run(["gcore", "-o", prefix, str(pid)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        elapsed = time.perf_counter() - start
        path = "%s.%d" % (prefix, pid)
        gcore = (elapsed, os.path.getsize(path))
        os.unlink(path)
    holder.send_signal(signal.SIGUSR1)
    writer = holder.stdout.readline().split()  # the child: writeCore's own time
    answer = holder.stdout.readline().split()  # the parent: signal to the child's end
    holder.wait()
    if len(answer) != 3 or answer[1] != "yes" or writer[0] != "writecore":
        raise SystemExit("the core was not written: %r %r" % (writer, answer))
    ours = (float(answer[2]), os.path.getsize(core), float(writer[1]))
    os.unlink(core)
    return ours, gcore


def bench_core(build, work, mib=1024, runs=3):
    full, gcore, small = [], [], []
    for _ in range(runs):
        ours, theirs = one_crash(build, work, mib, "full", True)
        full.append(ours)
        gcore.append(theirs)
        small.append(one_crash(build, work, mib, "small", False)[0])
    median = lambda rows, i: statistics.median(row[i] for row in rows)
    return {"mib": mib, "full_s": median(full, 0), "full_bytes": median(full, 1),
            "full_writecore_s": median(full, 2), "small_writecore_s": median(small, 2),
            "gcore_s": median(gcore, 0), "gcore_bytes": median(gcore, 1),
            "small_s": median(small, 0), "small_bytes": median(small, 1)}


def rows(figures):
    """Lines of run_bench.py's table."""
    f = figures
    lines = []
    for label, key in (("writeCore alone", "full_writecore_s"),
                       ("signal to writer's end, with the fork of the process", "full_s")):
        ratio = f[key] / f["gcore_s"]
        lines.append(
            "| Full core, %d MiB resident, %s | %.2f s, %.0f MiB (%.2f GB/s) | gcore: %.2f s, "
            "%.0f MiB | %.2f | ≤ 1.00 | %s |"
            % (f["mib"], label, f[key], f["full_bytes"] / MIB, f["full_bytes"] / f[key] / 1e9,
               f["gcore_s"], f["gcore_bytes"] / MIB, ratio, "met" if ratio <= 1 else "missed"))
    lines.append(
        "| Small core, %d MiB resident: size (writeCore; with the fork) | %.2f MiB (%.3f s; "
        "%.3f s) | full: %.0f MiB | %.4f | (for scale) |  |"
        % (f["mib"], f["small_bytes"] / MIB, f["small_writecore_s"], f["small_s"],
           f["full_bytes"] / MIB, f["small_bytes"] / f["full_bytes"]))
    return lines


if __name__ == "__main__":
    sys.exit(benchcommon.run_alone(bench_core, rows, "core-bench-", "no core_holder in this build"))
