#!/usr/bin/env python3
"""HTTPS stand-in for the HTTP client's TLS tests.

Usage: tls_server.py CERT_PEM KEY_PEM [FOLDER]
Listens on 127.0.0.1 on a free port, prints the port on its first output line, and serves until
its standard input closes: without FOLDER every GET gets 200 and the body "tls ok"; with FOLDER a
GET of /NAME gets the file FOLDER/NAME (404 when there is none).
"""
import http.server
import os
import ssl
import sys
import threading

FOLDER = sys.argv[3] if len(sys.argv) > 3 else None


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"tls ok"
        if FOLDER is not None:
            path = os.path.join(FOLDER, os.path.basename(self.path))
            if not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(path, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
