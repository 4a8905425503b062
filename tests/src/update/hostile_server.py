#!/usr/bin/env python3
"""An update server that misbehaves in every way a server or a network can, for the updater's tests.

Usage: hostile_server.py FOLDER
FOLDER holds the certificates (ca.pem; good.pem/good.key for "localhost" from that CA;
other.pem/other.key for another host name; expired.pem/expired.key; self.pem/self.key, signed by
nobody) and what a well-behaved server would offer: "installer" and "signature" (the Base64 text
of its minisign signature file).

Listens on 127.0.0.1: one TLS port per certificate and one plain-http port. Prints the ports as one
JSON line ({"good": n, "other": n, "expired": n, "self": n, "plain": n}) and serves until its
standard input closes. Every request is GET /CASE/latest.json (the manifest) or GET
/CASE/installer; CASE picks the misbehaviour (see respond()). Whatever a case sends endlessly it
sends until the client goes away.
"""
import gzip
import json
import os
import socket
import ssl
import sys
import threading
import time

FOLDER = sys.argv[1]
PORTS = {}


def read(name):
    with open(os.path.join(FOLDER, name), "rb") as f:
        return f.read()


INSTALLER = read("installer")
SIGNATURE = read("signature").decode().strip()


def manifest(case, port_name="good"):
    origin = f"https://localhost:{PORTS[port_name]}"
    return json.dumps({"version": "0.1.7", "url": f"{origin}/{case}/installer", "signature": SIGNATURE}).encode()


def head(status="200 OK", headers=(), version="HTTP/1.1"):
    lines = [f"{version} {status}"] + [f"{k}: {v}" for k, v in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def whole(body, headers=()):
    return head(headers=[("Content-Length", str(len(body))), ("Connection", "close"), *headers]) + body


def forever(conn, piece, pause=0.0):
    while True:
        conn.sendall(piece)
        if pause:
            time.sleep(pause)


def respond(conn, case, what):
    if what == "latest.json":
        if case == "drip-head":  # the status line, then one header byte at a time
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Slow: ")
            forever(conn, b"a", 0.05)
        if case == "huge-headers":  # header lines without end, as fast as they go
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            forever(conn, b"X-Pad: " + b"p" * 4000 + b"\r\n")
        if case == "endless-chunked":  # a manifest that never ends
            conn.sendall(head(headers=[("Transfer-Encoding", "chunked")]) + b"1\r\n[\r\n")
            forever(conn, b"4000\r\n" + b" " * 0x4000 + b"\r\n")
        if case == "redirect-loop":
            return conn.sendall(whole(b"", [("Location", f"/{case}/latest.json")]).replace(b"200 OK", b"302 Found", 1))
        if case.startswith("redirect-to-"):
            target = {"http": f"http://localhost:{PORTS['plain']}/plain/latest.json", "file": "file:///etc/passwd",
                      "ftp": f"ftp://localhost:{PORTS['plain']}/latest.json"}[case[len("redirect-to-"):]]
            return conn.sendall(whole(b"", [("Location", target)]).replace(b"200 OK", b"301 Moved Permanently", 1))
        if case == "cut-manifest":  # the connection ends in the middle of the signature
            body = manifest(case)
            cut = body.index(SIGNATURE.encode()) + len(SIGNATURE) // 2
            return conn.sendall(head(headers=[("Content-Length", str(len(body)))]) + body[:cut])
        if case == "gzip-manifest":
            return conn.sendall(whole(gzip.compress(manifest(case)), [("Content-Encoding", "gzip")]))
        return conn.sendall(whole(manifest(case)))

    # the installer
    if case == "drip-body":
        conn.sendall(head(headers=[("Content-Length", str(len(INSTALLER)))]))
        for byte in INSTALLER:
            conn.sendall(bytes([byte]))
            time.sleep(0.05)
        return None
    if case == "slow-endless-chunked":
        conn.sendall(head(headers=[("Transfer-Encoding", "chunked")]))
        forever(conn, b"10\r\n" + b"z" * 16 + b"\r\n", 0.1)
    if case == "gzip-installer":  # compressed though nobody asked for it
        return conn.sendall(whole(gzip.compress(INSTALLER), [("Content-Encoding", "gzip")]))
    if case == "http10-cut":  # HTTP/1.0 without a length: the body is whatever comes before the close
        return conn.sendall(head(version="HTTP/1.0", headers=[("Connection", "close")]) + INSTALLER[: len(INSTALLER) // 2])
    if case == "claimed-huge":  # 1.5 GiB promised, 8 KiB sent, then nothing
        conn.sendall(head(headers=[("Content-Length", str(3 << 29))]) + b"\x7fELF" + bytes(8188))
        while conn.recv(1):
            pass
        return None
    return conn.sendall(whole(INSTALLER))


def serve(conn):
    try:
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            piece = conn.recv(4096)
            if not piece:
                return
            data += piece
        path = data.split(b" ", 2)[1].decode("latin-1")
        _, case, what = path.split("/", 2)
        respond(conn, case, what)
    except (OSError, ValueError, IndexError, KeyError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(name, context):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(32)
    PORTS[name] = sock.getsockname()[1]

    def accept():
        while True:
            conn, _ = sock.accept()
            if context is not None:
                try:
                    conn.settimeout(10)
                    conn = context.wrap_socket(conn, server_side=True)
                    conn.settimeout(None)
                except (OSError, ssl.SSLError):
                    conn.close()
                    continue
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def main():
    for name in ("good", "other", "expired", "self"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(FOLDER, name + ".pem"), os.path.join(FOLDER, name + ".key"))
        listen(name, context)
    listen("plain", None)
    print(json.dumps(PORTS), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
