"""What the benchmark scripts share: the form's fields they send, the table they print, a private
X server, and the command line of a benchmark that also runs alone (core_bench.py,
crash_to_dialog_bench.py)."""
import argparse
import os
import subprocess
import tempfile

MIB = 1 << 20
FIELDS = [
    ("prod", "Vistrel Studio"),
    ("ver", "1.0.0.101"),
    ("os", "Linux 6.1 x86_64"),
    ("comments_", "user@example.com\nIt crashed while saving a large project."),
]

TABLE_HEAD = ("| Measure | Ours | Reference | Ratio | Goal | Verdict |", "|---|---|---|---|---|---|")


def print_table(lines):
    for line in TABLE_HEAD + tuple(lines):
        print(line)


def start_xvfb():
    """An Xvfb on a display of its choosing: the server's process and the display's name."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as displays:
        display = displays.readline().strip()
    if not display:
        raise SystemExit("Xvfb did not start")
    return xvfb, ":" + display


def run_alone(measure, rows, prefix, missing):
    """A benchmark's command line: BUILD [--mib 1024] [--runs 3]. measure(build, work, mib, runs)
    gives the figures (None: the build has no such benchmark, and missing says so), rows(figures)
    the table's lines."""
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix=prefix) as work:
        figures = measure(os.path.abspath(args.build), work, args.mib, args.runs)
    if not figures:
        raise SystemExit(missing)
    print_table(rows(figures))
    return 0
