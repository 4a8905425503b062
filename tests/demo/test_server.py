"""The demo workspace server: pages, assets, test hooks, single sign-on, downloads, command line
and shutdown.

Run with: /usr/bin/python3 -m unittest discover -s tests/demo -v
"""

import http.client
import io
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(REPO, "demo", "server.py")
ROUTES = ["dashboard", "my-issues", "inbox", "new-issue", "exports", "settings"]
ANNOUNCE = re.compile(r"^demo workspace on http://localhost:(\d+)\n$")
SSO_ANNOUNCE = re.compile(r"^sso provider on http://127\.0\.0\.1:(\d+)\n$")
JSON = {"Content-Type": "application/json"}


def note(name):
    return f"Velvix demo download: {name}\n".encode()


def filler(name, size):
    """The documented body of the long downloads: numbered lines "NAME 000000\\n", ..."""
    text = b"".join(f"{name} {i:06d}\n".encode() for i in range(size // (len(name) + 8) + 1))
    return text[:size]


REPORT_CSV = (b"week,opened,closed,ai_triaged\r\n2024-W21,41,38,88%\r\n2024-W22,47,44,90%\r\n"
              b"2024-W23,39,57,91%\r\n")
TEXT = "text/plain; charset=utf-8"
# /download/<name> -> (Content-Type, Content-Disposition or None, body)
DOWNLOADS = {
    "weekly-report": ("text/csv; charset=utf-8", 'attachment; filename="report.csv"', REPORT_CSV),
    "escape": (TEXT, 'attachment; filename="../../escape.txt"', note("escape")),
    "escape-encoded": (TEXT, "attachment; filename*=UTF-8''..%2F..%2Fescape-encoded.txt", note("escape-encoded")),
    "control": (TEXT, "attachment; filename*=UTF-8''a%07b.txt", note("control")),
    "control-raw": (TEXT, 'attachment; filename="a\x07b.txt"', note("control-raw")),
}


def read_response(sock):
    """(status line, headers as a dict of lower-case names, the body until the server closes)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return lines[0], headers, body
        body += chunk


class DemoServer:
    """One server process on a free port; stop() returns (exit code, stdout, rest of stderr)."""

    def __init__(self, *extra):
        if "--sign-in" not in extra:
            extra = ("--sign-in", "off", *extra)
        self.proc = subprocess.Popen([sys.executable, SERVER, "--port", "0", *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stderr], [], [], 10)
        if not ready:
            self.proc.kill()
            raise AssertionError("the server did not announce itself within 10 s")
        self.first_line = self.proc.stderr.readline()
        match = ANNOUNCE.match(self.first_line)
        if not match:
            self.proc.kill()
            raise AssertionError(f"unexpected first line: {self.first_line!r}")
        self.port = int(match.group(1))
        self.base = f"http://127.0.0.1:{self.port}"
        # Written right after the first (already in the pipe's reader, so no select here).
        second = self.proc.stderr.readline()
        match = SSO_ANNOUNCE.match(second)
        if not match:
            self.proc.kill()
            raise AssertionError(f"unexpected second line: {second!r}")
        self.sso_port = int(match.group(1))
        self.sso_base = f"http://127.0.0.1:{self.sso_port}"

    def request(self, path, method="GET", body=None, headers=None, base=None):
        """(status, headers, body bytes); HTTP errors are answers too. `base`: another origin of it."""
        req = urllib.request.Request((base or self.base) + path, data=body, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=10) as resp:
                return resp.status, resp.headers, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def get_json(self, path):
        status, headers, body = self.request(path)
        assert status == 200, (path, status)
        assert headers.get_content_type() == "application/json", headers.get_content_type()
        return json.loads(body)

    def post_json(self, path, value, base=None, headers=None):
        """(status, headers, the answer's JSON)."""
        body = value if isinstance(value, bytes) else json.dumps(value).encode()
        status, answer_headers, answer = self.request(path, "POST", body, {**JSON, **(headers or {})}, base)
        kind = answer_headers.get_content_type()
        assert kind == "application/json", (path, status, kind)
        return status, answer_headers, json.loads(answer)

    def sso_code(self, state, origin=None):
        """A code of the provider, as its Approve button gets one."""
        origin = origin or f"http://localhost:{self.port}"
        status, _, answer = self.post_json("/approve", {"origin": origin, "state": state}, self.sso_base)
        assert status == 200, (status, answer)
        return answer["code"]

    def transfers(self):
        return [r for r in self.get_json("/__reports") if r.get("kind") == "transfer"]

    def wait_transfer(self, what, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            found = [r for r in self.transfers() if r["what"] == what]
            if found:
                return found
            assert time.monotonic() < deadline, f"no transfer report of {what}"
            time.sleep(0.05)

    def report(self, value):
        return self.request("/__report", "POST", json.dumps(value).encode(), {"Content-Type": "application/json"})[0]

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            out, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise AssertionError("the server did not stop within 10 s of the signal")
        return self.proc.returncode, out, err


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DemoServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.assertEqual(self.server.request("/__reset", "POST")[0], 204)

    def test_every_route_is_a_workspace_page_with_its_own_link_current(self):
        for route in ROUTES:
            with self.subTest(route=route):
                status, headers, body = self.server.request(f"/api/go/{route}")
                self.assertEqual(status, 200)
                self.assertEqual(headers.get_content_type(), "text/html")
                page = body.decode("utf-8")
                self.assertIn("Velvix", page)
                self.assertIn(f'data-route="{route}"', page.split("<nav", 1)[0])  # the body's route
                for other in ROUTES:
                    self.assertIn(f'href="/api/go/{other}"', page)
                current = re.findall(r'<a href="/api/go/([a-z-]+)" aria-current="page"', page)
                self.assertEqual(current, [route])
                self.assertNotIn("{{", page)  # every placeholder filled
                for asset in re.findall(r'(?:href|src)="(/assets/[^"]+)"', page):
                    self.assertEqual(self.server.request(asset)[0], 200, asset)

    def test_assets_and_blank_page(self):
        status, headers, css = self.server.request("/assets/app.css")
        self.assertEqual((status, headers.get_content_type()), (200, "text/css"))
        self.assertIn(b"#0a0a0a", css)  # the window's background colour
        status, headers, _ = self.server.request("/assets/app.js")
        self.assertEqual((status, headers.get_content_type()), (200, "text/javascript"))
        status, headers, body = self.server.request("/__blank")
        self.assertEqual((status, headers.get_content_type()), (200, "text/html"))
        self.assertIn(b"#0a0a0a", body)
        status, headers, body = self.server.request("/api/go/inbox", "HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertGreater(int(headers["Content-Length"]), 0)

    def test_unknown_paths_are_not_found(self):
        for path in ["/", "/api/go/", "/api/go/unknown", "/api/go/Dashboard", "/api/go/dashboard/extra",
                     "/api/dashboard", "/assets/", "/assets/missing.css", "/__blank/x", "/favicon.ico"]:
            with self.subTest(path=path):
                self.assertEqual(self.server.request(path)[0], 404)

    def test_assets_never_reach_outside_the_site_folder(self):
        for path in ["/assets/../server.py", "/assets/%2e%2e/server.py", "/assets/..%2fserver.py",
                     "/assets/%2e%2e%2ftemplates%2flayout.html", "/assets//etc/passwd", "/assets/%2fetc%2fpasswd",
                     "/assets/app.css%00.txt"]:
            with self.subTest(path=path):
                status, _, body = self.server.request(path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"import", body)
                self.assertNotIn(b"root:", body)

    def test_log_records_what_the_web_view_asked_for(self):
        self.server.request("/api/go/inbox?from=menu", headers={"User-Agent": "Probe/1.0 VelvixDesktop/0.1.6"})
        self.server.request("/nowhere", headers={"User-Agent": "Other"})
        self.server.report({"kind": "load"})
        self.server.get_json("/__reports")  # harness calls stay out of the log
        log = self.server.get_json("/__log")
        self.assertEqual([(e["method"], e["path"], e["user_agent"]) for e in log], [
            ("GET", "/api/go/inbox?from=menu", "Probe/1.0 VelvixDesktop/0.1.6"),
            ("GET", "/nowhere", "Other"),
            ("POST", "/__report", "Python-urllib/%d.%d" % sys.version_info[:2]),
        ])
        times = [e["time"] for e in log]
        self.assertEqual(times, sorted(times))
        self.assertLess(abs(times[-1] - time.time()), 60)

    def test_reports_are_kept_in_order_and_bad_ones_refused(self):
        first = {"kind": "load", "route": "dashboard", "innerWidth": 1440, "innerHeight": 900, "devicePixelRatio": 1}
        second = {"kind": "resize", "route": "dashboard", "innerWidth": 1024, "innerHeight": 700, "devicePixelRatio": 1.5}
        self.assertEqual(self.server.report(first), 204)
        self.assertEqual(self.server.report(second), 204)
        self.assertEqual(self.server.request("/__report", "POST", b"{not json", {"Content-Type": "application/json"})[0], 400)
        self.assertEqual(self.server.request("/__report", "POST", b"\xff\xfe", {"Content-Type": "application/json"})[0], 400)
        self.assertEqual(self.server.get_json("/__reports"), [first, second])

    def test_oversized_report_is_refused_without_reading_it(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as sock:
            sock.sendall(b"POST /__report HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                         b"Content-Length: 104857600\r\n\r\n{")
            self.assertIn(b" 413 ", sock.recv(4096).split(b"\r\n", 1)[0] + b" ")
        self.assertEqual(self.server.get_json("/__reports"), [])

    def test_reset_clears_log_and_reports(self):
        self.server.request("/api/go/dashboard")
        self.server.report({"kind": "load"})
        self.assertEqual(self.server.request("/__reset", "POST")[0], 204)
        self.assertEqual(self.server.get_json("/__log"), [])
        self.assertEqual(self.server.get_json("/__reports"), [])

    # --- single sign-on ---------------------------------------------------------------------------

    def test_pages_name_the_sso_provider_and_link_every_download(self):
        provider = f'data-sso-provider="{self.server.sso_base}"'.encode()
        self.assertNotEqual(self.server.sso_port, self.server.port)
        for path in ("/signin", "/api/go/dashboard"):
            with self.subTest(path=path):
                self.assertIn(provider, self.server.request(path)[2])
        signin = self.server.request("/signin")[2].decode()
        self.assertIn('id="sso-signin"', signin)
        self.assertEqual(self.server.request("/assets/signin.js")[0], 200)
        # Return on the sign-in page still presses "Sign in", not the SSO button.
        self.assertRegex(signin, r'<button id="sign-in"[^>]* autofocus>')
        exports = self.server.request("/api/go/exports")[2].decode()
        links = dict(re.findall(r'id="(download-[a-z-]+)" href="([^"]+)"', exports))
        self.assertEqual(links, {
            "download-report": "/download/weekly-report", "download-zip": "/download/attachments.zip",
            "download-escape": "/download/escape", "download-escape-encoded": "/download/escape-encoded",
            "download-control": "/download/control", "download-control-raw": "/download/control-raw",
            "download-audit-log": "/download/audit-log", "download-backup": "/download/backup"})
        for href in links.values():
            self.assertEqual(self.server.request(href, "HEAD")[0], 200, href)
        # Every control of the page is among the rectangles the workspace pages report.
        app = self.server.request("/assets/app.js")[2].decode()
        for element in [*links, "export-csv", "print-page"]:
            with self.subTest(element=element):
                self.assertIn(f'id="{element}"', exports)
                self.assertIn(f'"{element}"', app)

    def test_the_consent_page_and_its_codes_are_for_the_workspace_only(self):
        workspace = f"http://localhost:{self.server.port}"
        cases = [
            (workspace, "abcdefgh", 200),
            (f"http://127.0.0.1:{self.server.port}", "A-b_" * 32, 200),
            ("http://evil.example", "abcdefgh", 400),
            (self.server.sso_base, "abcdefgh", 400),
            (f"https://localhost:{self.server.port}", "abcdefgh", 400),
            (workspace + "/", "abcdefgh", 400),
            (f"http://localhost:{self.server.port + 1}", "abcdefgh", 400),
            (workspace, "short", 400),
            (workspace, "x" * 129, 400),
            (workspace, 'abcdefgh"><script>', 400),
            (workspace, "", 400),
        ]
        for origin, state, expected in cases:
            with self.subTest(origin=origin, state=state):
                query = urllib.parse.urlencode({"origin": origin, "state": state})
                status, headers, body = self.server.request("/authorize?" + query, base=self.server.sso_base)
                self.assertEqual((status, headers.get_content_type()), (expected, "text/html"))
                status, _, answer = self.server.post_json("/approve", {"origin": origin, "state": state},
                                                          self.server.sso_base)
                self.assertEqual(status, expected, answer)
                if expected == 200:
                    page = body.decode()
                    self.assertIn(f'data-origin="{origin}" data-state="{state}"', page)
                    self.assertRegex(page, r'<button id="sso-approve"[^>]* autofocus>Approve</button>')
                    self.assertRegex(answer["code"], r"^[A-Za-z0-9_-]{32}$")
                else:
                    self.assertNotIn(b"sso-approve", body)
                    self.assertEqual(answer, {"error": "invalid_request"})
        for bad in (b"{", b"[]", json.dumps({"origin": workspace}).encode(), json.dumps({"origin": 1, "state": 2}).encode()):
            with self.subTest(body=bad):
                self.assertEqual(self.server.post_json("/approve", bad, self.server.sso_base)[0], 400)
        # The provider is a site of its own: none of the workspace's paths, and its probe page.
        for path in ("/api/go/dashboard", "/signin", "/__log", "/__reports", "/download/weekly-report", "/assets/app.js",
                     "/sso/callback", "/authorize/x"):
            with self.subTest(path=path):
                self.assertEqual(self.server.request(path, base=self.server.sso_base)[0], 404)
        status, _, probe = self.server.request("/probe", base=self.server.sso_base)
        self.assertEqual(status, 200)
        self.assertIn(b'invoke("plugin:app|version")', probe)
        # Its requests are in the workspace's log, marked as the provider's.
        log = self.server.get_json("/__log")
        self.assertEqual(len(log), 2 * len(cases) + 4 + 8 + 1)
        self.assertEqual({entry.get("server") for entry in log}, {"sso"})
        self.assertEqual(self.server.request("/__blank")[0], 200)
        self.assertNotIn("server", self.server.get_json("/__log")[-1])

    def test_the_provider_keeps_its_reports_with_the_workspace(self):
        self.assertEqual(self.server.report({"kind": "load", "route": "signin"}), 204)
        status = self.server.request("/__report", "POST", json.dumps({"kind": "sso", "step": "authorize"}).encode(), JSON,
                                     self.server.sso_base)[0]
        self.assertEqual(status, 204)
        self.assertEqual(self.server.request("/__report", "POST", b"{", JSON, self.server.sso_base)[0], 400)
        self.assertEqual(self.server.get_json("/__reports"),
                         [{"kind": "load", "route": "signin"}, {"kind": "sso", "step": "authorize"}])
        self.assertEqual([(e["path"], e.get("server")) for e in self.server.get_json("/__log")],
                         [("/__report", None), ("/__report", "sso"), ("/__report", "sso")])

    def test_an_sso_code_signs_in_once_and_nothing_else_does(self):
        workspace = f"http://localhost:{self.server.port}"
        other = f"http://127.0.0.1:{self.server.port}"
        good, reused, wrong_state, wrong_origin, no_origin, loopback, elsewhere = (
            self.server.sso_code(f"state-{n:04d}") for n in range(7))
        loopback_code = self.server.sso_code("state-0100", other)
        cases = [  # in order: each code is spent by its first use
            ("a code of the provider", {"code": good, "state": "state-0000", "next": "/api/go/inbox"}, workspace,
             200, {"location": "/api/go/inbox"}),
            ("used once already", {"code": good, "state": "state-0000"}, workspace, 403, None),
            ("forged", {"code": "A" * 32, "state": "state-0001"}, workspace, 403, None),
            ("empty", {"code": "", "state": "state-0001"}, workspace, 403, None),
            ("first use", {"code": reused, "state": "state-0001"}, workspace, 200, {"location": "/api/go/dashboard"}),
            ("reused", {"code": reused, "state": "state-0001"}, workspace, 403, None),
            ("another sign-in's state", {"code": wrong_state, "state": "state-0003"}, workspace, 403, None),
            ("refused once, then spent", {"code": wrong_state, "state": "state-0002"}, workspace, 403, None),
            ("another page's origin", {"code": wrong_origin, "state": "state-0003"}, other, 403, None),
            ("no Origin header", {"code": no_origin, "state": "state-0004"}, None, 200, {"location": "/api/go/dashboard"}),
            ("the loopback name's own code", {"code": loopback_code, "state": "state-0100"}, other, 200,
             {"location": "/api/go/dashboard"}),
            ("a localhost code at the loopback name", {"code": loopback, "state": "state-0005"}, other, 403, None),
            ("next to another site", {"code": elsewhere, "state": "state-0006", "next": "//evil.example/"}, workspace,
             200, {"location": "/api/go/dashboard"}),
        ]
        for label, body, origin, expected, answer in cases:
            with self.subTest(label):
                status, headers, got = self.server.post_json("/sso/callback", body,
                                                             headers={"Origin": origin} if origin else {})
                self.assertEqual(status, expected, got)
                cookies = headers.get_all("Set-Cookie") or []
                if expected == 200:
                    self.assertEqual(got, answer)
                    self.assertRegex(cookies[0], r"^velvix_session=alex@acme\.dev\.[0-9a-f]{64}; Max-Age=2592000; Path=/; "
                                                 r"HttpOnly; SameSite=Lax$")
                    self.assertEqual(cookies[1:], ["velvix_visit=1; Path=/; SameSite=Lax"])
                else:
                    self.assertEqual((got, cookies), ({"error": "invalid_code"}, []))
        for bad in (b"not json", b"[]", b'{"code": 1, "state": "state-0000"}', b'{"state": "state-0000"}',
                    b'{"code": "x", "state": "state-0000", "next": 3}', b"\xff"):
            with self.subTest(body=bad):
                self.assertEqual(self.server.post_json("/sso/callback", bad)[:3:2], (400, {"error": "invalid_request"}))

    # --- downloads --------------------------------------------------------------------------------

    def test_downloads_answer_their_headers_and_the_same_bytes_every_time(self):
        for name, (kind, disposition, body) in DOWNLOADS.items():
            with self.subTest(name=name):
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as sock:
                    sock.sendall(f"GET /download/{name} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
                    status, headers, got = read_response(sock)
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertEqual((headers["content-type"], headers.get("content-disposition"), got),
                                 (kind, disposition, body))
                self.assertEqual(headers["content-length"], str(len(body)))
                status, head_headers, nothing = self.server.request(f"/download/{name}", "HEAD")
                self.assertEqual((status, head_headers["Content-Length"], nothing), (200, str(len(body)), b""))
        status, headers, archive = self.server.request("/download/attachments.zip")
        self.assertEqual((status, headers["Content-Type"], headers["Content-Disposition"]), (200, "application/zip", None))
        self.assertEqual(self.server.request("/download/attachments.zip")[2], archive)
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            self.assertEqual([(i.filename, i.date_time, i.compress_type) for i in z.infolist()],
                             [("notes.txt", (1980, 1, 1, 0, 0, 0), zipfile.ZIP_STORED),
                              ("report.csv", (1980, 1, 1, 0, 0, 0), zipfile.ZIP_STORED)])
            self.assertEqual((z.read("notes.txt"), z.read("report.csv")), (note("attachments.zip"), REPORT_CSV))
        # The server notes how each body ended; a HEAD has none.
        self.assertEqual(sorted((r["what"], r["length"], r["sent"], r["outcome"]) for r in self.server.transfers()),
                         sorted([(name, len(b), len(b), "complete") for name, (_, _, b) in DOWNLOADS.items()]
                                + [("attachments.zip", len(archive), len(archive), "complete")] * 2))
        for path in ("/download/", "/download/nothing", "/download/..%2fserver.py", "/download/escape/x",
                     "/download/Escape"):
            with self.subTest(path=path):
                self.assertEqual(self.server.request(path)[0], 404)

    def test_a_cut_transfer_ends_half_way_through_what_it_announced(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as sock:
            sock.sendall(b"GET /download/audit-log HTTP/1.1\r\nHost: x\r\n\r\n")  # keep-alive: the server closes
            status, headers, body = read_response(sock)
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual((headers["content-length"], headers["content-disposition"], headers["content-type"]),
                         ("65536", 'attachment; filename="audit-log.txt"', "text/plain; charset=utf-8"))
        self.assertEqual(len(body), 32768)
        self.assertTrue(body.startswith(b"audit-log 000000\naudit-log 000001\n"))
        self.assertEqual(body, filler("audit-log", 65536)[:32768])
        with self.assertRaises(http.client.IncompleteRead):
            urllib.request.urlopen(self.server.base + "/download/audit-log", timeout=10).read()
        self.assertEqual([(r["length"], r["sent"], r["outcome"]) for r in self.server.wait_transfer("audit-log")],
                         [(65536, 32768, "cut")] * 2)

    def test_a_slow_transfer_sends_a_chunk_each_interval(self):
        status, headers, _ = self.server.request("/download/backup", "HEAD")
        self.assertEqual((status, headers["Content-Length"], headers["Content-Type"], headers["Content-Disposition"]),
                         (200, str(150 * 1024), "application/octet-stream", 'attachment; filename="backup.bin"'))
        with urllib.request.urlopen(self.server.base + "/download/backup?seconds=0.5&interval=0.05", timeout=10) as resp:
            self.assertEqual(resp.headers["Content-Length"], "10240")
            first = resp.read(1024)
            started = time.monotonic()
            rest = resp.read()
            paced = time.monotonic() - started
        self.assertEqual(first + rest, filler("backup", 10240))
        self.assertGreater(paced, 0.3)  # nine more chunks, 50 ms apart: not all at once
        self.assertEqual([(r["length"], r["sent"], r["outcome"]) for r in self.server.wait_transfer("backup")],
                         [(10240, 10240, "complete")])
        for query in ("seconds=0", "seconds=3601", "seconds=abc", "seconds=inf", "interval=0", "interval=nan",
                      "interval=11", "seconds=-1"):
            with self.subTest(query=query):
                self.assertEqual(self.server.request("/download/backup?" + query)[0], 400)

    def test_a_client_hanging_up_mid_transfer_is_noted(self):
        with urllib.request.urlopen(self.server.base + "/download/backup?seconds=60&interval=0.05", timeout=10) as resp:
            self.assertEqual(resp.read(1024), filler("backup", 1024))
        (transfer,) = self.server.wait_transfer("backup")
        self.assertEqual((transfer["outcome"], transfer["length"]), ("aborted", 1200 * 1024))
        self.assertLess(transfer["sent"], transfer["length"])

    def test_a_second_instance_is_a_separate_origin(self):
        other = DemoServer()
        try:
            self.assertNotEqual(other.port, self.server.port)
            other.request("/api/go/settings")
            other.report({"kind": "load", "route": "settings"})
            self.assertEqual([e["path"] for e in other.get_json("/__log")], ["/api/go/settings", "/__report"])
            self.assertEqual(self.server.get_json("/__log"), [])
            self.assertEqual(self.server.get_json("/__reports"), [])
        finally:
            other.stop()


class CommandLineTest(unittest.TestCase):
    def test_announces_once_and_stops_cleanly_on_sigterm_and_sigint(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                server = DemoServer()
                # an open keep-alive connection must not hold the exit up
                with socket.create_connection(("127.0.0.1", server.port), timeout=10):
                    self.assertEqual(server.request("/api/go/dashboard")[0], 200)
                    code, out, err = server.stop(sig)
                self.assertEqual((code, out, err), (0, "", ""))

    def test_sign_in_sends_visitors_to_the_sign_in_page_and_back(self):
        server = DemoServer("--sign-in", "required")
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor())
        no_redirects = urllib.request.build_opener(type("NoRedirect", (urllib.request.HTTPRedirectHandler,), {
            "redirect_request": lambda *a, **k: None}))

        def raw(path, data=None, cookie=None):
            req = urllib.request.Request(server.base + path, data=data, headers={"Cookie": cookie} if cookie else {})
            try:
                with no_redirects.open(req, timeout=10) as resp:
                    return resp.status, resp.headers
            except urllib.error.HTTPError as e:
                return e.code, e.headers

        try:
            status, headers = raw("/api/go/inbox?from=menu")
            self.assertEqual((status, headers["Location"]), (303, "/signin?next=/api/go/inbox?from=menu"))
            # Signing in: a persistent session cookie, a cookie for this visit only, and back where
            # the visitor was going; never to another site.
            status, headers = raw("/signin", b"email=alex%40acme.dev&password=x&next=%2Fapi%2Fgo%2Finbox")
            self.assertEqual((status, headers["Location"]), (303, "/api/go/inbox"))
            cookies = headers.get_all("Set-Cookie")
            self.assertRegex(cookies[0], r"^velvix_session=alex@acme\.dev\.[0-9a-f]{64}; Max-Age=2592000; Path=/; HttpOnly")
            self.assertEqual(cookies[1], "velvix_visit=1; Path=/; SameSite=Lax")
            session = cookies[0].split(";", 1)[0]
            self.assertEqual(raw("/api/go/inbox", cookie=session)[0], 200)
            for forged in ("velvix_session=alex@acme.dev.00", "velvix_session=alex@acme.dev", "velvix_session="):
                self.assertEqual(raw("/api/go/inbox", cookie=forged)[0], 303, forged)
            for target in ("//evil.example/x", "https://evil.example/", "/\\evil.example"):
                status, headers = raw("/signin", f"email=a&password=x&next={urllib.parse.quote(target)}".encode())
                self.assertEqual(headers["Location"], "/api/go/dashboard", target)
            status, headers = raw("/signin", b"email=&password=")
            self.assertEqual(headers["Location"], "/signin?next=/api/go/dashboard")
            # A browser that follows along ends on the page, and signing out ends the session.
            with opener.open(server.base + "/signin?next=/api/go/settings", timeout=10) as resp:
                self.assertIn(b'name="next" value="/api/go/settings"', resp.read())
            with opener.open(server.base + "/signin", b"email=alex%40acme.dev&password=x&next=%2Fapi%2Fgo%2Fsettings",
                             timeout=10) as resp:
                self.assertIn(b'data-route="settings"', resp.read())
            with opener.open(server.base + "/signout", timeout=10) as resp:
                self.assertIn(b"Sign in to Velvix", resp.read())
            with opener.open(server.base + "/api/go/settings", timeout=10) as resp:
                self.assertEqual(urllib.parse.urlsplit(resp.url).path, "/signin")
        finally:
            server.stop()
        auto = DemoServer("--sign-in", "auto")
        try:
            status, headers = urllib.request.build_opener(type("NoRedirect", (urllib.request.HTTPRedirectHandler,), {
                "redirect_request": lambda *a, **k: None})).open(auto.base + "/signin?next=/api/go/inbox",
                                                                  timeout=10).status, None
        except urllib.error.HTTPError as e:
            status, headers = e.code, e.headers
        finally:
            auto.stop()
        self.assertEqual((status, headers["Location"]), (303, "/api/go/inbox"))
        self.assertTrue(headers.get_all("Set-Cookie")[0].startswith("velvix_session="))

    def test_stops_cleanly_in_the_middle_of_a_slow_download(self):
        server = DemoServer()
        with urllib.request.urlopen(server.base + "/download/backup?seconds=60", timeout=10) as resp:
            self.assertEqual(len(resp.read(1024)), 1024)
            self.assertEqual(server.stop(), (0, "", ""))

    def test_sso_port_and_sign_in_for_downloads(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        server = DemoServer("--sign-in", "required", "--sso-port", str(port))
        try:
            self.assertEqual(server.sso_port, port)
            taken = subprocess.run([sys.executable, SERVER, "--port", "0", "--sso-port", str(port)],
                                   capture_output=True, text=True, timeout=10)
            self.assertEqual((taken.returncode, taken.stdout), (1, ""))
            self.assertRegex(taken.stderr, rf"^demo workspace: cannot listen on 127\.0\.0\.1:{port} for the sso provider: .+\n$")
            # Downloads need the session, as pages do; a code of the provider gives one.
            no_redirects = urllib.request.build_opener(type("NoRedirect", (urllib.request.HTTPRedirectHandler,), {
                "redirect_request": lambda *a, **k: None}))

            def fetch(path, cookie=None):
                req = urllib.request.Request(server.base + path, headers={"Cookie": cookie} if cookie else {})
                try:
                    with no_redirects.open(req, timeout=10) as resp:
                        return resp.status, resp.headers, resp.read()
                except urllib.error.HTTPError as e:
                    return e.code, e.headers, e.read()

            status, headers, _ = fetch("/download/weekly-report")
            self.assertEqual((status, headers["Location"]), (303, "/signin?next=/download/weekly-report"))
            self.assertEqual(server.transfers(), [])
            status, headers, _ = server.post_json("/sso/callback", {"code": server.sso_code("state-0000"),
                                                                    "state": "state-0000"})
            self.assertEqual(status, 200)
            session = headers.get_all("Set-Cookie")[0].split(";", 1)[0]
            self.assertEqual(fetch("/download/weekly-report", session)[::2], (200, REPORT_CSV))
            self.assertEqual(fetch("/api/go/exports", session)[0], 200)
        finally:
            server.stop()

    def test_quiet_prints_nothing(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        proc = subprocess.Popen([sys.executable, SERVER, "--port", str(port), "--quiet"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 10
            while True:
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__blank", timeout=2) as resp:
                        self.assertEqual(resp.status, 200)
                    break
                except OSError:
                    self.assertLess(time.monotonic(), deadline, "the quiet server never answered")
                    time.sleep(0.1)
        finally:
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=10)
        self.assertEqual((proc.returncode, out, err), (0, "", ""))

    def test_port_in_use_fails_with_one_line(self):
        server = DemoServer()
        try:
            proc = subprocess.run([sys.executable, SERVER, "--port", str(server.port)],
                                  capture_output=True, text=True, timeout=10)
        finally:
            server.stop()
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, "")
        self.assertRegex(proc.stderr, rf"^demo workspace: cannot listen on 127\.0\.0\.1:{server.port}: .+\n$")


if __name__ == "__main__":
    unittest.main()
