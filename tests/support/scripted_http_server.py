#!/usr/bin/env python3
"""Scripted HTTP(S) server on loopback for tests: each request's path picks how it misbehaves.

Usage:
  scripted_http_server.py [--tls CERT KEY] [--record-dir DIR] [--request-log FILE]
                          [--lifetime SECONDS] [--receive-buffer BYTES] [--segment-size BYTES]
                          [--default SCENARIO [ARG...]]

Binds 127.0.0.1 on a port the system chooses and prints that port on stdout as one line, then
serves until its parent process ends, until --lifetime seconds (default 900) have passed, or until
it is killed. With --tls it speaks HTTPS with the given PEM certificate (chain) and key. With
--request-log it appends the request line of every request it reads to FILE, so that a test can
count what arrived.

The first path segment names the scenario and the following segments are its arguments, each
percent-decoded to bytes (so %00, %0D%0A and spaces can be given). A request in absolute form
(http://any.host/reply/200, as sent to a proxy) is served by its path, so the server can stand in
for an HTTP proxy too. A path whose first segment is
no scenario (e.g. /upload.php) is served by the --default scenario, which is "reply 200 OK" unless
given. Every scenario except "deaf", "identity-deaf", "early", "early-trickle" and "throttle" first
reads the whole request (Content-Length or chunked). With --receive-buffer the listening socket's receive buffer
is set to BYTES before it listens, so that a reader that takes the body slowly leaves the bytes
queued at the client, in its socket's send queue, as on a slow link, rather than in this server's
buffer.
With --segment-size the connections offer that maximum segment size (TCP_MAXSEG) instead of
loopback's 64 KiB, as a real network does; the client's system then sizes its send queue as it
would for such a link, rather than in megabytes at once.

  /reply/STATUS[/BODY]            answers STATUS with a Content-Length and BODY
  /file/STATUS/PATH               answers STATUS with a Content-Length and the bytes of the file
                                  PATH (long or non-ASCII answers, given with --default)
  /short/STATUS/CLAIMED/BODY      Content-Length CLAIMED, sends BODY, closes
  /nolength/STATUS/BODY           no Content-Length, sends BODY, closes
  /reset/STATUS/CLAIMED/BODY      like short, but ends with a TCP reset
  /hold/STATUS/CLAIMED/BODY       like short, but then holds the connection open, sending nothing
  /late/SECONDS/STATUS[/BODY]     waits SECONDS (a decimal number), then answers as reply does
  /awaited/NAME/STATUS[/BODY]     reads the request, waits until the file DIR/NAME exists
                                  (--record-dir; the test makes it when the answer may come),
                                  then answers as reply does; without it, after the idle limit,
                                  closes without an answer
  /endless/STATUS                 no Content-Length, sends body bytes until the client goes away
                                  (at most 1 GiB)
  /endless-headers                a status line, then a header byte every 50 ms, never the end
  /header-flood                   a status line, then complete header lines as fast as the client
                                  takes them, never the empty line (at most 1 GiB)
  /header-trickle[/SECONDS]       a status line, then one short complete header line every 20 ms,
                                  never the empty line; with SECONDS, closes after that long
  /early/STATUS[/BODY]            reads the request head only, answers at once as reply does
                                  (with "Connection: close"), then holds the connection open
                                  without reading the body
  /early-trickle                  reads the request head only, then answers at once as
                                  header-trickle does, never reading the body
  /interim/COUNT/SIZE/FINAL[/BODY]
                                  COUNT interim heads ("100 Continue") of SIZE bytes each, then
                                  a final 200 head of FINAL bytes with a Content-Length and BODY;
                                  header lines of padding make up the sizes
  /raw/BYTES                      sends BYTES exactly as the whole response, closes
  /sink                           reads and discards the body, answers 200 "OK"
  /throttle/RATE/SECONDS[/stop]   reads the body steadily at RATE bytes per second for SECONDS
                                  seconds, then the rest at full speed, and answers 200 "OK"; with
                                  stop it reads nothing more after SECONDS and never answers
                                  (until the client goes away)
  /silent                         reads the request, never answers (until the client goes away)
  /deaf                           reads the request head only, never the body; never answers
  /record/NAME                    stores the request head in DIR/NAME.head and the body in
                                  DIR/NAME.body (--record-dir), answers 200 "recorded NAME";
                                  a body cut short by the client goes to NAME.partial.*
  /identity-only/NAME             answers 415 to a body with a content coding (gzip), as a server
                                  that decodes none does; records any other as /record/NAME does
  /identity-deaf                  answers 415 to a body with a content coding, as identity-only
                                  does; of any other reads the head only, as deaf does
  /forward/PORT                   passes the request (with a Content-Length) on to
                                  127.0.0.1:PORT and its answer back
                                  (with --tls and --default forward PORT: https in front of a
                                  plain HTTP server such as php -S)

Examples:
  port=$(tests/support/scripted_http_server.py & ...)        # read the first line of stdout
  curl http://127.0.0.1:$port/reply/404/Not%20found
  scripted_http_server.py --default short 200 10 12345678     # /upload.php gets a short body
"""

import argparse
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

MAX_HEAD = 64 * 1024
IDLE_LIMIT = 120  # seconds a held connection may last
LOG_LOCK = threading.Lock()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > MAX_HEAD:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head, rest


def recv_exact(conn, rest, count, keep=True):
    """Reads until count bytes (rest included) have arrived or the peer closes; returns the
    bytes (empty when not kept) and what followed them."""
    data = bytearray(rest[:count])
    extra = bytes(rest[count:])
    received = len(data)
    # Dropped bytes go through one reused buffer: a body of gigabytes is not allocated piece by
    # piece.
    scratch = memoryview(bytearray(1 << 20))
    while received < count:
        if keep:
            chunk = conn.recv(min(1 << 20, count - received))
            got = len(chunk)
            data += chunk
        else:
            got = conn.recv_into(scratch, min(len(scratch), count - received))
        if not got:
            break
        received += got
    return (bytes(data) if keep else b""), extra


def read_line(conn, rest):
    while b"\r\n" not in rest:
        chunk = conn.recv(4096)
        if not chunk:
            return None, rest
        rest += chunk
    line, rest = rest.split(b"\r\n", 1)
    return line, rest


def header_values(head):
    headers = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        headers.setdefault(name.strip().lower(), value.strip())
    return headers


def declared_length(head):
    try:
        return int(header_values(head).get(b"content-length", b"0") or 0)
    except ValueError:
        return 0


def read_body(conn, head, rest, keep=True):
    headers = header_values(head)
    if headers.get(b"transfer-encoding", b"").lower() == b"chunked":
        body = bytearray()
        while True:
            line, rest = read_line(conn, rest)
            if line is None:
                return bytes(body)
            size = int(line.split(b";")[0], 16)
            chunk, rest = recv_exact(conn, rest, size + 2, keep)
            if size == 0:
                return bytes(body)
            body += chunk[:size]
    length = int(headers.get(b"content-length", b"0") or 0)
    body, _ = recv_exact(conn, rest, length, keep)
    return body


def wait_for_close(conn, seconds=IDLE_LIMIT):
    conn.settimeout(1)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if not conn.recv(65536):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def trickle(conn, start, piece, interval, seconds=IDLE_LIMIT):
    """Sends start, then piece every interval seconds for seconds (at most the idle limit)."""
    conn.sendall(start)
    deadline = time.monotonic() + min(seconds, IDLE_LIMIT)
    while time.monotonic() < deadline:
        conn.sendall(piece)
        time.sleep(interval)


def response(status, body, length=True, extra=b""):
    head = b"HTTP/1.1 %d Scripted\r\nContent-Type: text/plain; charset=utf-8\r\n" % int(status)
    if length is True:
        head += b"Content-Length: %d\r\n" % len(body)
    elif length is not False:
        head += b"Content-Length: " + length + b"\r\n"
    head += extra + b"Connection: close\r\n\r\n"
    return head + body


def padded(start, size):
    """The head that begins with the lines of start, made up to size bytes with header lines of
    padding (of 8 KiB at most, as few as can be: Wine's WinINet works a while over each line) and
    ended by the empty line."""
    rest = size - len(start) - 2
    if rest < 0 or 0 < rest < 9:
        raise ValueError("no head of that size begins so")
    longest = 9 + 8000
    lines = b""
    while rest >= 2 * longest:
        lines += b"X-Pad: " + b"a" * 8000 + b"\r\n"
        rest -= longest
    if rest > longest:  # two lines, so that neither is shorter than its name
        values = [(rest - 18) // 2, rest - 18 - (rest - 18) // 2]
    else:
        values = [rest - 9] if rest else []
    for value in values:
        lines += b"X-Pad: " + b"a" * value + b"\r\n"
    return start + lines + b"\r\n"


class Handler:
    def __init__(self, options):
        self.options = options

    def serve(self, conn):
        try:
            conn.settimeout(IDLE_LIMIT)
            if self.options.tls_context:
                conn = self.options.tls_context.wrap_socket(conn, server_side=True)
            self.dispatch(conn)
        except (OSError, ValueError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def dispatch(self, conn):
        head, rest = read_head(conn)
        if head is None:
            return
        request_line = head.split(b"\r\n", 1)[0]
        if self.options.request_log:
            with LOG_LOCK, open(self.options.request_log, "ab") as f:
                f.write(request_line + b"\n")
        target = request_line.split(b" ")
        path = target[1].decode("latin-1") if len(target) > 1 else "/"
        path = path.split("?", 1)[0]
        if "://" in path:  # absolute form, as a client sends it to a proxy
            path = "/" + path.split("://", 1)[1].partition("/")[2]
        segments = [urllib.parse.unquote_to_bytes(s) for s in path.split("/")[1:]]
        name = segments[0].decode("latin-1") if segments else ""
        args = segments[1:]
        if name not in SCENARIOS:
            name, args = self.options.default[0], [a.encode("latin-1") for a in self.options.default[1:]]
        if name == "deaf":
            wait_idle(conn)
            return
        if name == "identity-deaf":
            if header_values(head).get(b"content-encoding", b"identity").lower() in (b"", b"identity"):
                wait_idle(conn)
                return
            read_body(conn, head, rest, keep=False)
            conn.sendall(response(415, b"Unsupported Media Type"))
            return
        if name == "early":
            conn.sendall(response(args[0], args[1] if len(args) > 1 else b""))
            wait_idle(conn)
            return
        if name == "early-trickle":
            self.header_trickle(conn, head, b"", args)
            return
        if name == "throttle":
            self.throttle(conn, head, rest, args)
            return
        body = read_body(conn, head, rest, keep=name != "sink")
        SCENARIOS[name](self, conn, head, body, args)

    def reply(self, conn, head, body, args):
        conn.sendall(response(args[0], args[1] if len(args) > 1 else b""))

    def file(self, conn, head, body, args):
        with open(os.fsdecode(args[1]), "rb") as f:
            conn.sendall(response(args[0], f.read()))

    def short(self, conn, head, body, args):
        conn.sendall(response(args[0], args[2], length=args[1]))

    def nolength(self, conn, head, body, args):
        conn.sendall(response(args[0], args[1] if len(args) > 1 else b"", length=False))

    def hold(self, conn, head, body, args):
        conn.sendall(response(args[0], args[2], length=args[1]))
        wait_for_close(conn)

    def late(self, conn, head, body, args):
        time.sleep(float(args[0]))
        conn.sendall(response(args[1], args[2] if len(args) > 2 else b""))

    def awaited(self, conn, head, body, args):
        signal = os.path.join(self.options.record_dir, os.fsdecode(args[0]))
        deadline = time.monotonic() + IDLE_LIMIT
        while not os.path.exists(signal):
            if time.monotonic() > deadline:
                return
            time.sleep(0.01)
        conn.sendall(response(args[1], args[2] if len(args) > 2 else b""))

    def reset(self, conn, head, body, args):
        conn.sendall(response(args[0], args[2], length=args[1]))
        raw = conn.unwrap() if isinstance(conn, ssl.SSLSocket) else conn
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def endless(self, conn, head, body, args):
        conn.sendall(response(args[0] if args else b"200", b"", length=False))
        chunk = b"x" * 65536
        for _ in range((1 << 30) // len(chunk)):
            conn.sendall(chunk)

    def endless_headers(self, conn, head, body, args):
        trickle(conn, b"HTTP/1.1 200 OK\r\nX-Never-Ending: ", b"a", 0.05)

    def header_flood(self, conn, head, body, args):
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        lines = (b"X-Flood: " + b"a" * 1000 + b"\r\n") * 64
        for _ in range((1 << 30) // len(lines)):
            conn.sendall(lines)

    def header_trickle(self, conn, head, body, args):
        seconds = float(args[0]) if args else IDLE_LIMIT
        trickle(conn, b"HTTP/1.1 200 OK\r\n", b"X-Slow: a\r\n", 0.02, seconds)

    def interim(self, conn, head, body, args):
        count, size, final = int(args[0]), int(args[1]), int(args[2])
        text = args[3] if len(args) > 3 else b""
        heads = padded(b"HTTP/1.1 100 Continue\r\n", size) * count if count else b""
        final_head = padded(b"HTTP/1.1 200 Scripted\r\nContent-Length: %d\r\n"
                            b"Connection: close\r\n" % len(text), final)
        conn.sendall(heads + final_head + text)

    def raw(self, conn, head, body, args):
        conn.sendall(args[0] if args else b"")

    def sink(self, conn, head, body, args):
        conn.sendall(response(200, b"OK"))

    def throttle(self, conn, head, rest, args):
        rate = max(1, int(args[0]))
        slow_for = float(args[1])
        stop = len(args) > 2 and args[2] == b"stop"
        left = declared_length(head) - len(rest)
        start = time.monotonic()
        taken = 0
        # Small reads on a steady clock: the client sees its bytes leave a few at a time.
        while left > 0:
            elapsed = time.monotonic() - start
            if elapsed >= slow_for:
                break
            due = int(elapsed * rate) - taken
            if due > 0:
                chunk = conn.recv(min(due, left))
                if not chunk:
                    return
                taken += len(chunk)
                left -= len(chunk)
            time.sleep(0.02)
        if stop:
            wait_idle(conn)
            return
        recv_exact(conn, b"", left, keep=False)
        conn.sendall(response(200, b"OK"))

    def silent(self, conn, head, body, args):
        wait_for_close(conn)

    def record(self, conn, head, body, args):
        directory = self.options.record_dir
        name = os.path.basename(args[0].decode("utf-8")) if args else "request"
        if directory and name:
            # A request abandoned before its body was whole goes under a name of its own, so that
            # it cannot overwrite the whole one that a client sends after it.
            if len(body) < declared_length(head):
                name += ".partial"
            # Each file appears whole or not at all: a test may be polling for it.
            for suffix, content in ((".head", head + b"\r\n\r\n"), (".body", body)):
                path = os.path.join(directory, name + suffix)
                with open(path + ".writing", "wb") as f:
                    f.write(content)
                os.replace(path + ".writing", path)
        conn.sendall(response(200, b"recorded " + name.encode("utf-8")))

    def identity_only(self, conn, head, body, args):
        coding = header_values(head).get(b"content-encoding", b"identity").lower()
        if coding not in (b"", b"identity"):
            conn.sendall(response(415, b"Unsupported Media Type"))
            return
        self.record(conn, head, body, args)

    def forward(self, conn, head, body, args):
        with socket.create_connection(("127.0.0.1", int(args[0])), timeout=IDLE_LIMIT) as backend:
            backend.sendall(head + b"\r\n\r\n" + body)
            while True:
                data = backend.recv(65536)
                if not data:
                    break
                conn.sendall(data)


def wait_idle(conn):
    # Holds the connection without reading, so the client's send buffers fill up.
    deadline = time.monotonic() + IDLE_LIMIT
    conn.settimeout(1)
    while time.monotonic() < deadline:
        try:
            if not conn.recv(1, socket.MSG_PEEK):
                return
        except socket.timeout:
            pass
        except OSError:
            return
        time.sleep(0.2)


SCENARIOS = {
    "reply": Handler.reply,
    "file": Handler.file,
    "short": Handler.short,
    "nolength": Handler.nolength,
    "reset": Handler.reset,
    "hold": Handler.hold,
    "late": Handler.late,
    "awaited": Handler.awaited,
    "endless": Handler.endless,
    "endless-headers": Handler.endless_headers,
    "header-flood": Handler.header_flood,
    "header-trickle": Handler.header_trickle,
    "interim": Handler.interim,
    "raw": Handler.raw,
    "sink": Handler.sink,
    "silent": Handler.silent,
    "deaf": None,
    "identity-deaf": None,
    "early": None,
    "early-trickle": None,
    "throttle": None,
    "record": Handler.record,
    "identity-only": Handler.identity_only,
    "forward": Handler.forward,
}


def main():
    parser = argparse.ArgumentParser(description="Scripted HTTP(S) server on loopback for tests.")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--record-dir")
    parser.add_argument("--request-log")
    parser.add_argument("--lifetime", type=float, default=900)
    parser.add_argument("--receive-buffer", type=int)
    parser.add_argument("--segment-size", type=int)
    parser.add_argument("--default", nargs="+", default=["reply", "200", "OK"])
    options = parser.parse_args()
    if options.default[0] not in SCENARIOS:
        parser.error("unknown scenario: " + options.default[0])
    options.tls_context = None
    if options.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls[0], options.tls[1])
        options.tls_context = context

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if options.receive_buffer:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, options.receive_buffer)
    if options.segment_size:
        listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, options.segment_size)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(0.5)
    print(listener.getsockname()[1], flush=True)

    parent = os.getppid()
    deadline = time.monotonic() + options.lifetime
    handler = Handler(options)
    while time.monotonic() < deadline and os.getppid() == parent:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=handler.serve, args=(conn,), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
