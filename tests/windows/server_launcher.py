#!/usr/bin/env python3
"""Starts loopback test servers on this host for test programs that run under Wine.

A Windows process under Wine cannot start and stop a host program and read its output, so the
tests' server fixture asks this launcher instead. It listens on 127.0.0.1, prints its port on
stdout as one line, and serves one request per connection:

  request:  COUNT "\\n", then COUNT arguments, each LENGTH ":" BYTES   (the first names the program)
            followed by one line "stdout" or "stderr": where the server reports its port,
            or "wait": the program runs to its end (a helper script, not a server)
  answer:   the server's port as one line ("0" when it did not start or named no port);
            after "wait", the program's exit status as one line

The server runs until the connection closes (the fixture stopped it, or the test program ended),
then it is terminated. Arguments that are Windows paths on a drive of the Wine prefix (C:\\...,
Z:/...) are turned into host paths. The launcher ends by itself after --lifetime seconds.
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

WINDOWS_PATH = re.compile(r"^([A-Za-z]):[\\/](.*)$", re.S)
PORT_WAIT = 10  # seconds a server may take to name its port
running = set()
running_lock = threading.Lock()


def host_path(argument):
    match = WINDOWS_PATH.match(argument)
    prefix = os.environ.get("WINEPREFIX")
    if not match or not prefix:
        return argument
    drive = os.path.join(prefix, "dosdevices", match.group(1).lower() + ":")
    if not os.path.isdir(drive):
        return argument
    return os.path.join(os.path.realpath(drive), match.group(2).replace("\\", "/"))


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_until(conn, stop):
    data = b""
    while True:
        byte = read_exact(conn, 1)
        if byte == stop:
            return data
        data += byte
        if len(data) > 32:
            raise ValueError("malformed request")


def read_request(conn):
    count = int(read_until(conn, b"\n"))
    arguments = []
    for _ in range(count):
        length = int(read_until(conn, b":"))
        arguments.append(read_exact(conn, length).decode("utf-8"))
    stream = read_until(conn, b"\n").decode("ascii")
    return arguments, stream


def port_from(text):
    marker = text.find("127.0.0.1:")
    if marker >= 0:
        digits = re.match(r"\d+", text[marker + 10:])
        return int(digits.group(0)) if digits else 0
    for line in text.splitlines(keepends=True):
        if line.endswith("\n") and line.strip().isdigit():
            return int(line.strip())
    return 0


def wait_for_port(pipe):
    seen = ""
    port = 0
    done = threading.Event()

    def reader():
        nonlocal seen, port
        for chunk in iter(lambda: os.read(pipe.fileno(), 512), b""):
            if not done.is_set():
                seen += chunk.decode("utf-8", "replace")
                port = port_from(seen)
                if port:
                    done.set()
        done.set()

    # The reader goes on draining the pipe after the port is known.
    threading.Thread(target=reader, daemon=True).start()
    done.wait(PORT_WAIT)
    return port


def serve(conn):
    child = None
    try:
        arguments, stream = read_request(conn)
        arguments = [host_path(a) for a in arguments]
        if stream == "wait":
            try:
                # Whatever a helper prints goes to the log, not to the pipe of this one's port.
                status = subprocess.run(
                    arguments, stdin=subprocess.DEVNULL, stdout=sys.stderr, timeout=120
                ).returncode
            except (OSError, subprocess.TimeoutExpired) as error:
                sys.stderr.write("server_launcher: %r failed: %s\n" % (arguments, error))
                status = 127
            conn.sendall(b"%d\n" % status)
            return
        try:
            child = subprocess.Popen(
                arguments,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE if stream == "stdout" else None,
                stderr=subprocess.PIPE if stream == "stderr" else None,
            )
        except OSError as error:
            sys.stderr.write("server_launcher: cannot start %r: %s\n" % (arguments, error))
            conn.sendall(b"0\n")
            return
        with running_lock:
            running.add(child)
        port = wait_for_port(child.stdout if stream == "stdout" else child.stderr)
        conn.sendall(b"%d\n" % port)
        if port:
            while conn.recv(4096):
                pass
    except (OSError, ValueError, EOFError):
        pass
    finally:
        if child:
            stop(child)
        conn.close()


def stop(child):
    with running_lock:
        running.discard(child)
    child.terminate()
    try:
        child.wait(5)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


def stop_all(*_):
    with running_lock:
        children = list(running)
    for child in children:
        stop(child)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description="Starts loopback test servers for Wine tests.")
    parser.add_argument("--lifetime", type=float, default=3600)
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, stop_all)
    signal.signal(signal.SIGINT, stop_all)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(0.5)
    print(listener.getsockname()[1], flush=True)
    deadline = time.monotonic() + options.lifetime
    while time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
    stop_all()


if __name__ == "__main__":
    main()
