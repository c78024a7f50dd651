#!/usr/bin/env python3
"""TLS in front of a plain HTTP server on loopback, for tests: the reference collector (php -S
speaks no TLS) served over https with a test certificate.

Usage:
  tls_front.py CERT KEY BACKEND_PORT [--lifetime SECONDS]

Binds 127.0.0.1 on a port the system chooses and prints that port on stdout as one line. Each
connection is taken through the TLS handshake with the given PEM certificate (chain) and key,
then its bytes are copied both ways to and from 127.0.0.1:BACKEND_PORT until both sides are
done. Serves until its parent process ends, until --lifetime seconds (default 900) have passed,
or until it is killed.

Example:
  scripts/run-collector.sh 8080 &
  tls_front.py server.pem server.key 8080      # prints e.g. 40123
  curl --cacert ca.pem -F ... https://127.0.0.1:40123/upload.php
"""

import argparse
import os
import socket
import ssl
import threading
import time

IDLE_LIMIT = 120  # seconds a connection may go without a byte in either direction


def pump(source, target):
    """Copies until source ends, then ends target's sending side."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except (OSError, ssl.SSLError):
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except (OSError, ssl.SSLError):
        pass


def serve(conn, context, backend_port):
    backend = None
    try:
        conn.settimeout(IDLE_LIMIT)
        conn = context.wrap_socket(conn, server_side=True)
        backend = socket.create_connection(("127.0.0.1", backend_port), timeout=IDLE_LIMIT)
        upstream = threading.Thread(target=pump, args=(conn, backend), daemon=True)
        upstream.start()
        pump(backend, conn)
        upstream.join(IDLE_LIMIT)
    except (OSError, ssl.SSLError):
        pass
    finally:
        for sock in (conn, backend):
            try:
                if sock:
                    sock.close()
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description="TLS in front of a loopback HTTP server.")
    parser.add_argument("cert")
    parser.add_argument("key")
    parser.add_argument("backend_port", type=int)
    parser.add_argument("--lifetime", type=float, default=900)
    options = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(0.5)
    print(listener.getsockname()[1], flush=True)

    parent = os.getppid()
    deadline = time.monotonic() + options.lifetime
    while time.monotonic() < deadline and os.getppid() == parent:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn, context, options.backend_port),
                         daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
