#!/usr/bin/env python3
"""Click to answer over a link throttled to 20 Mbit/s; prints one Markdown table of figures.
Not a pass/fail test. Needs root (a network namespace and tc).

Usage: bench/throttled_upload_bench.py BUILD [--work DIR] [--runs N] [--small-mib N]
                                             [--rate 20mbit]

BUILD is a Release build with -DCRASHREPORTER_BENCH=ON (bench/throttled_upload_bench, bench/sink
and bench/bare_dialog). Everything runs in a private network namespace made here and deleted on
exit: its loopback device has a 1500-byte MTU, and the packets towards the sink's port go through
`tbf rate 20mbit burst 32kbit latency 50ms` (a leaf of an htb that only sorts), while the answers
and acknowledgements pass freely.
The sink (bench/sink) reads the whole body and answers 200.

The corpus, made in a temporary folder and removed: a core (gcore) of bench/bare_dialog on a
private Xvfb, as bench/compression_bench.py makes it; its first N MiB (default 64) for the rows
sent as they are, which take a minute or more at this rate; and N MiB of random bytes.

Timed, from the click (the start of the submission) to the server's answer:
  - ours, gzip: the dump compressed by ReportPreparation before the click, then the submission
    through compressedFormPoster; beside it curl sending the same fields and file as one
    multipart body compressed beforehand by `gzip -6` (--data-binary, Content-Encoding: gzip);
  - ours, identity (postForm) beside `curl -F`, on the first N MiB of the core;
  - random bytes: the gzip path beside the identity path;
  - the first N MiB of the core: the gzip path beside the identity path, for scale.
Each run is the median of N (default 2), taken in turn, and each process has a time limit.
"""
import argparse
import os
import platform
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchcommon import FIELDS, MIB  # noqa: E402
from compression_bench import make_core, write_random  # noqa: E402



def rate_bits(rate):
    units = {"kbit": 1e3, "mbit": 1e6, "gbit": 1e9}
    for suffix, scale in units.items():
        if rate.endswith(suffix):
            return float(rate[:-len(suffix)]) * scale
    return float(rate)


class ThrottledLoopback:
    """A network namespace whose loopback sends towards one port at a limited rate."""

    def __init__(self, build, rate):
        self.name = "throttlebench-%d" % os.getpid()
        self.sink = None
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        try:
            # tbf takes no packet longer than its burst; 1500 bytes keeps segments small.
            self.run(["ip", "link", "set", "lo", "mtu", "1500", "up"])
            self.sink = subprocess.Popen(self.inside([os.path.join(build, "bench", "sink"), "0"]),
                                         stdout=subprocess.PIPE)
            self.port = int(self.sink.stdout.readline())
            self.url = "http://127.0.0.1:%d/upload.php" % self.port
            # Two classes far faster than the link: 1:20 for everything, 1:10 for the packets
            # towards the sink's port, whose queue is the tbf (htb only sorts them).
            self.run(["tc", "qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb",
                      "default", "20"])
            for classid in ("1:10", "1:20"):
                self.run(["tc", "class", "add", "dev", "lo", "parent", "1:", "classid", classid,
                          "htb", "rate", "10gbit", "quantum", "200000"])
            self.run(["tc", "qdisc", "add", "dev", "lo", "parent", "1:10", "handle", "10:", "tbf",
                      "rate", rate, "burst", "32kbit", "latency", "50ms"])
            self.run(["tc", "filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip",
                      "prio", "1", "u32", "match", "ip", "dport", str(self.port), "0xffff",
                      "flowid", "1:10"])
        except BaseException:
            self.close()
            raise

    def inside(self, command):
        return ["ip", "netns", "exec", self.name] + command

    def run(self, command):
        subprocess.run(self.inside(command), check=True)

    def shaped_bytes(self):
        """Bytes that went through the tbf so far (to see that the limit was in the path)."""
        output = subprocess.run(self.inside(["tc", "-s", "qdisc", "show", "dev", "lo"]),
                                capture_output=True, text=True).stdout
        lines = output.splitlines()
        for i, line in enumerate(lines):
            if line.startswith("qdisc tbf") and i + 1 < len(lines):
                return int(lines[i + 1].split()[1])
        return 0

    def close(self):
        if self.sink:
            self.sink.terminate()
            try:
                self.sink.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.sink.kill()
                self.sink.wait()
            self.sink = None
        subprocess.run(["ip", "netns", "del", self.name], stderr=subprocess.DEVNULL)


def limit_seconds(size, rate):
    """Time limit of one run: three times the body's time on the link, plus a minute."""
    return 3 * size * 8 / rate_bits(rate) + 60


def timed(link, command, limit, cwd):
    """Output of one run inside the namespace, killed past its time limit."""
    result = subprocess.run(link.inside(command), capture_output=True, text=True, timeout=limit,
                            cwd=cwd)
    if result.returncode != 0:
        raise SystemExit("%s failed (%d): %s%s" % (command[0], result.returncode, result.stdout,
                                                  result.stderr))
    return result.stdout


def ours(build, link, dump, coding, limit, work):
    command = [os.path.join(build, "bench", "throttled_upload_bench"), link.url, dump, coding]
    output = timed(link, command, limit, work)
    fields = output.split()
    return {fields[i]: float(fields[i + 1]) for i in range(0, len(fields), 2)}


def curl_base():
    # curl's own time from the start of the transfer to the end of the answer, on the last line.
    return ["curl", "--silent", "--show-error", "--fail", "--output", "-",
            "--write-out", "\n%{time_total}\n"]


def curl_run(link, command, limit, work):
    output = timed(link, command, limit, work)
    if "Report received." not in output:
        raise SystemExit("curl got no answer: %s" % output)
    return float(output.split()[-1])


def curl_gzip(link, body_gz, boundary, limit, work):
    command = curl_base() + [
        "--data-binary", "@" + body_gz, "-H", "Content-Encoding: gzip",
        "-H", "Content-Type: multipart/form-data; boundary=" + boundary, link.url]
    return curl_run(link, command, limit, work)


def curl_form(link, dump, limit, work):
    command = curl_base()
    for name, value in FIELDS:
        command += ["--form-string", "%s=%s" % (name, value)]
    command += ["--form", "upload_file_minidump=@%s" % dump, link.url]
    return curl_run(link, command, limit, work)


def gzip_body(build, dump, work):
    """The multipart body of the fields and dump, compressed by gzip -6, and its boundary."""
    body = os.path.join(work, "body")
    boundary = subprocess.run([os.path.join(build, "bench", "throttled_upload_bench"), "--body",
                               dump, body], check=True, capture_output=True,
                              text=True).stdout.strip()
    body_gz = body + ".gz"
    with open(body_gz, "wb") as out:
        subprocess.run(["gzip", "-6", "-c", body], stdout=out, check=True)
    os.remove(body)
    return body_gz, boundary


def copy_head(source, target, size):
    with open(source, "rb") as f, open(target, "wb") as out:
        out.write(f.read(size))


def verdict(ratio, goal):
    return "met" if ratio <= goal else "missed by %.0f%%" % ((ratio / goal - 1) * 100)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--work")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--small-mib", type=int, default=64)
    parser.add_argument("--rate", default="20mbit")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    # A SIGTERM ends the run through the same clean-up as an error.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    work = tempfile.mkdtemp(prefix="throttled-bench-", dir=args.work)
    rows = []
    link = None
    try:
        core = make_core(build, work)
        head = os.path.join(work, "qtcore-head.dmp")
        copy_head(core, head, args.small_mib * MIB)
        random_path = os.path.join(work, "random.dmp")
        write_random(random_path, args.small_mib * MIB)
        body_gz, boundary = gzip_body(build, core, work)

        link = ThrottledLoopback(build, args.rate)
        figures = {key: [] for key in ("gzip", "curl_gzip", "identity", "curl_form",
                                       "random_gzip", "random_identity", "head_gzip")}
        compressed = {}
        core_limit = limit_seconds(os.path.getsize(body_gz), args.rate)
        small_limit = limit_seconds(args.small_mib * MIB, args.rate)
        for _ in range(args.runs):
            run = ours(build, link, core, "gzip", core_limit, work)
            figures["gzip"].append(run["click_to_answer_ms"] / 1000)
            compressed["core"] = run["compressed_bytes"]
            figures["curl_gzip"].append(curl_gzip(link, body_gz, boundary, core_limit, work))
            figures["identity"].append(
                ours(build, link, head, "identity", small_limit, work)["click_to_answer_ms"]
                / 1000)
            figures["curl_form"].append(curl_form(link, head, small_limit, work))
            run = ours(build, link, random_path, "gzip", small_limit, work)
            figures["random_gzip"].append(run["click_to_answer_ms"] / 1000)
            compressed["random"] = run["compressed_bytes"]
            figures["random_identity"].append(
                ours(build, link, random_path, "identity", small_limit, work)
                ["click_to_answer_ms"] / 1000)
            run = ours(build, link, head, "gzip", small_limit, work)
            figures["head_gzip"].append(run["click_to_answer_ms"] / 1000)
            compressed["head"] = run["compressed_bytes"]
        shaped = link.shaped_bytes()
        core_mb = os.path.getsize(core) / 1e6
        reference_gz_mb = os.path.getsize(body_gz) / 1e6
    finally:
        if link:
            link.close()
        subprocess.run(["rm", "-rf", work])

    med = {key: statistics.median(values) for key, values in figures.items()}
    small = args.small_mib
    print("Machine: %s, %d CPUs, %s; %s UTC; link: loopback in a network namespace, tbf %s "
          "towards the sink; median of %d runs" % (
              platform.machine(), os.cpu_count(), platform.release(),
              time.strftime("%Y-%m-%d %H:%M", time.gmtime()), args.rate, args.runs))
    print()
    print("| Measure | Ours | Reference | Ratio | Goal | Verdict |")
    print("|---|---|---|---|---|---|")

    def row(measure, ours_s, reference, reference_s, goal):
        ratio = ours_s / reference_s
        goal_text = "≤ %.2f" % goal if goal else "(for scale)"
        print("| %s | %.2f s | %s: %.2f s | %.2f | %s | %s |" % (
            measure, ours_s, reference, reference_s, ratio, goal_text,
            verdict(ratio, goal) if goal else ""))

    row("Click to answer, gcore of a Qt dialog (%.1f MB; ours %.1f MB compressed, "
        "gzip -6 body %.1f MB)" % (core_mb, compressed["core"] / 1e6, reference_gz_mb),
        med["gzip"], "curl, gzip -6 body", med["curl_gzip"], 1.10)
    row("Click to answer, identity, first %d MiB of that core" % small, med["identity"],
        "curl -F", med["curl_form"], 1.10)
    row("Click to answer, %d MiB of random bytes: gzip path (%.1f MB compressed) against "
        "identity" % (small, compressed["random"] / 1e6), med["random_gzip"],
        "identity path", med["random_identity"], 1.05)
    row("Click to answer, first %d MiB of the core: gzip path (%.1f MB compressed) against "
        "identity" % (small, compressed["head"] / 1e6), med["head_gzip"], "identity path",
        med["identity"], None)
    print()
    print("Bytes through the rate limit in all runs: %.1f MB." % (shaped / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
