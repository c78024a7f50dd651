#!/usr/bin/env python3
"""Runs the benchmarks of a Release build and prints one Markdown table of figures.

Upload: our submitter (bench/upload_bench) and `curl -F` send the same four fields and the same
dump to the same loopback sink, alternately, and the median wall time of each is compared. Memory:
the submitter's own VmHWM before and after the upload. Cancel: bench/cancel_bench's time from the
progress callback's false to postForm's return. Body: Google Benchmark's figures for
buildFormBody against reading the file. Start-up: the crashreporter executable and a bare QDialog
program under one Xvfb, each closed by bench/autoclose as soon as its window is exposed.
"""
import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

import core_bench
import crash_to_dialog_bench
from benchcommon import FIELDS, MIB, print_table, start_xvfb

RUNS = {1: 21, 64: 11, 512: 5}
MEMORY_GOAL_MIB = 16
CANCEL_GOAL_MS = 200


def write_dump(path, size):
    block = os.urandom(MIB)
    with open(path, "wb") as dump:
        for _ in range(size // MIB):
            dump.write(block)
            block = block[1:] + block[:1]


def timed(command, env=None, cwd=None):
    """Wall time in seconds, exit status, stdout text and ru_maxrss (KiB) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=env, cwd=cwd)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, process.returncode, output.decode(errors="replace"), usage.ru_maxrss


def start_sink(build, port=0):
    sink = subprocess.Popen([os.path.join(build, "bench", "sink"), str(port)],
                            stdout=subprocess.PIPE)
    line = sink.stdout.readline()
    if not line:
        raise SystemExit("the sink could not listen on port %d" % port)
    return sink, "http://127.0.0.1:%d/upload.php" % int(line)


def upload_command(build, url, dump):
    return [os.path.join(build, "bench", "upload_bench"), url, dump] + \
        [value for _, value in FIELDS]


def growth_kib(output):
    fields = output.split()
    return int(fields[fields.index("peak_hwm_kib") + 1]) - \
        int(fields[fields.index("idle_hwm_kib") + 1])


def bench_upload(build, work, sizes):
    sink, url = start_sink(build)
    rows = []
    try:
        # What an upload costs whatever the dump's size: the HTTP client and TLS set-up.
        empty = os.path.join(work, "empty.dmp")
        open(empty, "wb").close()
        fixed = []
        for _ in range(5):
            _, code, output, _ = timed(upload_command(build, url, empty), cwd=work)
            if code != 0:
                raise SystemExit("upload_bench failed: %s" % output)
            fixed.append(growth_kib(output))
        fixed_kib = statistics.median(fixed)
        for size in sizes:
            dump = os.path.join(work, "upload-%d.dmp" % size)
            write_dump(dump, size * MIB)
            ours_command = upload_command(build, url, dump)
            curl_command = ["curl", "--silent", "--show-error", "--fail", "--output", "-"]
            for name, value in FIELDS:
                curl_command += ["--form-string", "%s=%s" % (name, value)]
            curl_command += ["--form", "upload_file_minidump=@%s" % dump, url]
            ours, theirs, growth, curl_rss = [], [], [], []
            for _ in range(RUNS.get(size, 5)):
                elapsed, code, output, _ = timed(ours_command, cwd=work)
                if code != 0:
                    raise SystemExit("upload_bench failed: %s" % output)
                ours.append(elapsed)
                growth.append(growth_kib(output))
                elapsed, code, output, rss = timed(curl_command, cwd=work)
                if code != 0 or "Report received." not in output:
                    raise SystemExit("curl failed: %s" % output)
                theirs.append(elapsed)
                curl_rss.append(rss)
            os.remove(dump)
            rows.append({"size": size, "ours": statistics.median(ours),
                         "curl": statistics.median(theirs), "growth_kib": max(growth),
                         "curl_rss_kib": max(curl_rss), "fixed_kib": fixed_kib})
    finally:
        sink.terminate()
        sink.wait()
    return rows


def bench_body(build):
    output = subprocess.run(
        [os.path.join(build, "bench", "formbody_bench"), "--benchmark_format=json",
         "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True).stdout
    rates = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            rates[entry["run_name"].split("/")[0]] = entry["bytes_per_second"]
    return rates


def bench_cancel(build):
    output = subprocess.run([os.path.join(build, "bench", "cancel_bench")], check=True,
                            capture_output=True, text=True).stdout.split()
    return float(output[output.index("cancel_sending_ms") + 1]), \
        float(output[output.index("cancel_waiting_ms") + 1])


def bench_startup(build, work, runs):
    program = os.path.join(build, "app", "crashreporter")
    bare = os.path.join(build, "bench", "bare_dialog")
    closer = os.path.join(build, "bench", "libautoclose.so")
    if not all(os.path.exists(path) for path in (program, bare, closer)):
        return None
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, LD_PRELOAD=closer)
    env.pop("QT_QPA_PLATFORM", None)
    dump_dir = os.path.join(work, "dumps")
    os.makedirs(dump_dir, exist_ok=True)
    ours, theirs = [], []
    try:
        for _ in range(runs):
            # The program deletes its report file when the dialog closes.
            with open(os.path.join(dump_dir, "crash1.dmp"), "wb") as dump:
                dump.write(b"MDMP" + bytes(4092))
            elapsed, code, _, _ = timed([program, "Vistrel Studio", "1.0.0.101", "Linux", "en",
                                         dump_dir, "crash1", "", "1"], env=env, cwd=work)
            if code != 0:
                raise SystemExit("crashreporter ended with %d" % code)
            ours.append(elapsed)
            elapsed, code, _, _ = timed([bare], env=env, cwd=work)
            if code != 0:
                raise SystemExit("bare_dialog ended with %d" % code)
            theirs.append(elapsed)
    finally:
        xvfb.terminate()
        xvfb.wait()
    return statistics.median(ours), statistics.median(theirs)


def read_count(path):
    try:
        with open(path, "rb") as checkpoint:
            return int(checkpoint.read().split()[2])
    except (OSError, IndexError, ValueError):
        return 0


def bench_program_memory(build, work, sizes, port, runs=3):
    """The program's own peak across a click on Upload, above the shown dialog's peak."""
    program = os.path.join(build, "app", "crashreporter")
    closer = os.path.join(build, "bench", "libautoclose.so")
    if not port or not all(os.path.exists(path) for path in (program, closer)):
        return None
    sink, _ = start_sink(build, port)
    xvfb, display = start_xvfb()
    report = os.path.join(work, "memory.txt")
    env = dict(os.environ, DISPLAY=display, LD_PRELOAD=closer, BENCH_CLICK="uploadButton",
               BENCH_REPORT=report)
    env.pop("QT_QPA_PLATFORM", None)
    dump_dir = os.path.join(work, "program-dumps")
    os.makedirs(dump_dir, exist_ok=True)
    checkpoint = os.path.join(work, "checkpoint")
    rows = {}
    try:
        for size in sizes:
            original = os.path.join(work, "program-%d.dmp" % size)
            write_dump(original, size * MIB)
            growth = []
            for _ in range(runs):
                # The dialog deletes its report file on closing: it gets a second name to delete.
                os.link(original, os.path.join(dump_dir, "crash1.dmp"))
                before = read_count(checkpoint)
                _, code, _, _ = timed([program, "Vistrel Studio", "1.0.0.101", "Linux", "en",
                                       dump_dir, "crash1", "", "1"], env=env, cwd=work)
                if code != 0 or read_count(checkpoint) != before + 1:
                    raise SystemExit("crashreporter did not upload (exit %d)" % code)
                growth.append(growth_kib(open(report).read()))
            os.remove(original)
            rows[size] = max(growth)
    finally:
        xvfb.terminate()
        xvfb.wait()
        sink.terminate()
        sink.wait()
    return rows


def verdict(ratio, goal, at_most=True):
    met = ratio <= goal if at_most else ratio >= goal
    return "met" if met else "missed by %.0f%%" % (abs(ratio / goal - 1) * 100)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", help="a Release build directory with CRASHREPORTER_BENCH=ON")
    parser.add_argument("--sizes", default="1,64,512", help="dump sizes in MiB")
    parser.add_argument("--startup-runs", type=int, default=21)
    parser.add_argument("--program-port", type=int, default=0,
                        help="the loopback port that the build's crashreporter uploads to")
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]
    build = os.path.abspath(args.build)

    with tempfile.TemporaryDirectory(prefix="crashreporter-bench-") as work:
        upload = bench_upload(build, work, sizes)
        body = bench_body(build)
        cancel = bench_cancel(build)
        startup = bench_startup(build, work, args.startup_runs)
        program_memory = bench_program_memory(build, work, sizes, args.program_port)
        core = None
        if os.path.exists(os.path.join(build, "bench", "core_holder")):
            core = core_bench.bench_core(build, work)
        crash_to_dialog = crash_to_dialog_bench.bench_crash_to_dialog(build, work)

    print("Machine: %s, %d CPUs, %s; %s UTC" % (platform.machine(), os.cpu_count(),
                                                 platform.release(),
                                                 time.strftime("%Y-%m-%d %H:%M", time.gmtime())))
    print()
    print_table(())
    for row in upload:
        ratio = row["ours"] / row["curl"]
        print("| Upload %d MiB, median wall time | %.1f ms | curl -F: %.1f ms | %.2f | ≤ 1.10 | %s |"
              % (row["size"], row["ours"] * 1e3, row["curl"] * 1e3, ratio, verdict(ratio, 1.1)))
    # Memory: the dump is streamed, never held, so the goal is a flat bound at every size; the
    # ratio is the peak's share of that bound.
    for row in upload:
        growth = row["growth_kib"] / 1024
        ratio = growth / MEMORY_GOAL_MIB
        print("| Peak RSS above idle, %d MiB upload | %.1f MiB (%.1f MiB of it with an empty "
              "dump) | dump: %d MiB (curl's whole peak: %.1f MiB) | %.2f | ≤ %d MiB | %s |"
              % (row["size"], growth, row["fixed_kib"] / 1024, row["size"],
                 row["curl_rss_kib"] / 1024, ratio, MEMORY_GOAL_MIB, verdict(ratio, 1.0)))
    for row in upload:
        if not program_memory:
            break
        growth = program_memory[row["size"]] / 1024
        ratio = growth / MEMORY_GOAL_MIB
        print("| crashreporter's peak RSS above the shown dialog's, %d MiB upload | %.1f MiB | "
              "dump: %d MiB | %.2f | ≤ %d MiB | %s |"
              % (row["size"], growth, row["size"], ratio, MEMORY_GOAL_MIB, verdict(ratio, 1.0)))
    build_rate = body["BM_BuildFormBody"]
    for limit, label in (("BM_ReadFileAndCopyOnce", "read + one copy"),
                         ("BM_ReadFileOnce", "read only")):
        ratio = build_rate / body[limit]
        goal = "≥ 0.80" if limit == "BM_ReadFileAndCopyOnce" else "(for scale)"
        print("| buildFormBody, 256 MiB file | %.2f GB/s | %s: %.2f GB/s | %.2f | %s | %s |"
              % (build_rate / 1e9, label, body[limit] / 1e9, ratio, goal,
                 verdict(ratio, 0.8, at_most=False) if limit == "BM_ReadFileAndCopyOnce" else ""))
    for label, figure in (("while sending to a server that reads nothing", cancel[0]),
                          ("while waiting for an answer that never comes", cancel[1])):
        print("| Cancel %s: callback's false to postForm's return | %.1f ms | | %.2f | "
              "≤ %d ms | %s |" % (label, figure, figure / CANCEL_GOAL_MS, CANCEL_GOAL_MS,
                                   verdict(figure / CANCEL_GOAL_MS, 1.0)))
    stream_rate = body["BM_StreamFormBody"]
    print("| Streamed body (read through one buffer, boundary searched), 256 MiB file | %.2f GB/s "
          "| read only: %.2f GB/s | %.2f | (for scale) |  |"
          % (stream_rate / 1e9, body["BM_ReadFileOnce"] / 1e9,
             stream_rate / body["BM_ReadFileOnce"]))
    if startup:
        ratio = startup[0] / startup[1]
        print("| Start-up: dialog shown and closed (Xvfb) | %.1f ms | bare QDialog: %.1f ms | "
              "%.2f | ≤ 1.20 | %s |" % (startup[0] * 1e3, startup[1] * 1e3, ratio,
                                        verdict(ratio, 1.2)))
    else:
        print("| Start-up | not measured: no crashreporter in this build | | | ≤ 1.20 | |")
    for line in core_bench.rows(core) if core else []:
        print(line)
    for line in crash_to_dialog_bench.rows(crash_to_dialog) if crash_to_dialog else []:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
