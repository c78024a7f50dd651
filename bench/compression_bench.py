#!/usr/bin/env python3
"""Figures of the compressed upload; prints one Markdown table. Not a pass/fail test.

Usage: bench/compression_bench.py BUILD [--work DIR] [--runs N] [--big-mib N]

BUILD is a Release build with -DCRASHREPORTER_BENCH=ON (bench/compression_bench, bench/sink and,
for the core, bench/bare_dialog). The corpus is made here, in a temporary folder, and removed:
  - a core (gcore) of bench/bare_dialog, a Qt program, running on a private Xvfb;
  - a full-memory minidump that dbghelp's MiniDumpWriteDump writes of a running Windows program
    (bench/minidump_writer.cpp, cross-built with mingw-w64 and run under Wine in a fresh prefix;
    left out when either is missing);
  - random bytes, the incompressible worst case;
  - a large dump (default 2 GiB) of copies of that core and random bytes at its end.
Compression: the dump part on 4 threads (and on 1) beside single-threaded `gzip -6` of the same
file, median wall time of N runs each, taken in turn. Large dump: the time from the click to the
first body byte once the dump is compressed, and the peak resident memory above the idle
process while compressing on every thread and while sending to bench/sink over loopback.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def run_bench(build, dump, threads, url=None):
    command = [os.path.join(build, "bench", "compression_bench"), dump, str(threads)]
    if url:
        command.append(url)
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    return {output[i]: float(output[i + 1]) for i in range(0, len(output), 2)}


def gzip_run(dump, work):
    out = os.path.join(work, "reference.gz")
    start = time.perf_counter()
    with open(out, "wb") as sink:
        subprocess.run(["gzip", "-6", "-c", dump], stdout=sink, check=True)
    elapsed = time.perf_counter() - start
    size = os.path.getsize(out)
    os.remove(out)
    return elapsed, size


def make_core(build, work):
    # -displayfd: Xvfb takes a free display and writes its number once it is ready.
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        env = dict(os.environ, DISPLAY=":" + number)
        dialog = subprocess.Popen([os.path.join(build, "bench", "bare_dialog")], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(2)
            prefix = os.path.join(work, "core")
            subprocess.run(["gcore", "-o", prefix, str(dialog.pid)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            core = os.path.join(work, "qtcore.dmp")
            os.rename("%s.%d" % (prefix, dialog.pid), core)
            return core
        finally:
            dialog.kill()
            dialog.wait()
    finally:
        xvfb.kill()
        xvfb.wait()


def make_minidump(work):
    compiler = shutil.which("x86_64-w64-mingw32-g++-posix")
    wine = shutil.which("wine")
    if not compiler or not wine:
        return None
    program = os.path.join(work, "minidump_writer.exe")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "minidump_writer.cpp")
    subprocess.run([compiler, "-O2", "-std=c++17", "-static", source, "-ldbghelp", "-o", program],
                   check=True)
    dump = os.path.join(work, "windows.dmp")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "wineprefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    try:
        subprocess.run([wine, program, "Z:" + dump.replace("/", "\\"), "64"], env=env,
                       check=True, timeout=300, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    return dump


def write_random(path, size):
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(os.urandom(MIB))


def write_big(path, core, random_path, size):
    with open(path, "wb") as out:
        written = 0
        while written < size:
            source = core if size - written >= os.path.getsize(core) else random_path
            with open(source, "rb") as f:
                while written < size:
                    block = f.read(min(8 * MIB, size - written))
                    if not block:
                        break
                    out.write(block)
                    written += len(block)


def start_sink(build):
    sink = subprocess.Popen([os.path.join(build, "bench", "sink"), "0"], stdout=subprocess.PIPE)
    port = int(sink.stdout.readline())
    return sink, "http://127.0.0.1:%d/upload.php" % port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--big-mib", type=int, default=2048)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="compression-bench-", dir=args.work)
    try:
        core = make_core(args.build, work)
        random_path = os.path.join(work, "random.dmp")
        write_random(random_path, 256 * MIB)
        corpus = [("gcore of a Qt dialog", core)]
        minidump = make_minidump(work)
        if minidump:
            corpus.append(("full-memory minidump under Wine", minidump))
        corpus.append(("random bytes", random_path))
        rows = []
        for name, dump in corpus:
            ours4, ours1, reference = [], [], []
            size4 = size_ref = 0
            for _ in range(args.runs):
                figures = run_bench(args.build, dump, 4)
                ours4.append(figures["compress_ms"] / 1000)
                size4 = figures["compressed_bytes"]
                ours1.append(run_bench(args.build, dump, 1)["compress_ms"] / 1000)
                elapsed, size_ref = gzip_run(dump, work)
                reference.append(elapsed)
            mb = os.path.getsize(dump) / 1e6
            t4, t1, tr = (statistics.median(x) for x in (ours4, ours1, reference))
            rows.append((name, mb, tr, size_ref / 1e6, t1, t4, size4 / 1e6, tr / t4,
                         100.0 * (size4 - size_ref) / size_ref))

        big = os.path.join(work, "big.dmp")
        write_big(big, core, random_path, args.big_mib * MIB)
        os.remove(random_path)
        sink, url = start_sink(args.build)
        try:
            large = [run_bench(args.build, big, 4, url) for _ in range(max(1, args.runs - 1))]
        finally:
            sink.kill()
            sink.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("| dump | MB | gzip -6 s | gzip -6 MB | ours 1 thread s | ours 4 threads s | ours MB "
          "| throughput vs gzip -6 (goal >= 3x) | size vs gzip -6 (goal within 2 %) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        print("| %s | %.1f | %.2f | %.1f | %.2f | %.2f | %.1f | %.2fx | %+.2f %% |" % row)
    print()
    first = statistics.median(r["first_byte_ms"] for r in large)
    compress_mib = max(r["compress_peak_kib"] - r["idle_kib"] for r in large) / 1024
    send_mib = max(r["send_peak_kib"] - r["idle_kib"] for r in large) / 1024
    l0 = large[0]
    print("| %d MiB dump (core copies, random tail) | figure | goal |" % args.big_mib)
    print("|---|---|---|")
    print("| compressed on 4 threads | %.1f s, %.1f MB | |" %
          (statistics.median(r["compress_ms"] for r in large) / 1000, l0["compressed_bytes"] / 1e6))
    print("| click to first body byte, compression done | %.2f ms | < 200 ms |" % first)
    print("| peak memory above idle while compressing | %.1f MiB | <= 32 MiB |" % compress_mib)
    print("| peak memory above idle while sending (loopback sink) | %.1f MiB | <= 32 MiB |" %
          send_mib)
    print("| sending %.1f MB to the sink | %.2f s | |" %
          (l0["body_bytes"] / 1e6, statistics.median(r["send_ms"] for r in large) / 1000))


if __name__ == "__main__":
    sys.exit(main())
