"""The demo workspace server: pages, assets, test hooks, command line and shutdown.

Run with: /usr/bin/python3 -m unittest discover -s tests/demo -v
"""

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

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(REPO, "demo", "server.py")
ROUTES = ["dashboard", "my-issues", "inbox", "new-issue", "settings"]
ANNOUNCE = re.compile(r"^demo workspace on http://localhost:(\d+)\n$")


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

    def request(self, path, method="GET", body=None, headers=None):
        """(status, headers, body bytes); HTTP errors are answers too."""
        req = urllib.request.Request(self.base + path, data=body, method=method, headers=headers or {})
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
