"""The update check at start in the real program, against a local HTTPS update server.

The program of a build with tests asks https://localhost:<VELVIX_TEST_UPDATE_PORT>/latest.json,
trusts only the build folder's test CA and the build folder's throw-away minisign key
(src/update/logic.cmake). This module plays that server on 127.0.0.1 with the CA's certificate for
"localhost", and signs what it offers with the key (Debian's minisign). Whatever an update could
replace is a copy of the program in a temporary folder, started from there; the "new version" is
a small program (tests/e2e/update/stub.cpp) that writes down how it was started.
"""

import base64
import hashlib
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BIN, DemoServer, Program, WindowManager, port_is_free, wait_for

PORT = int(os.environ.get("VELVIX_TEST_UPDATE_PORT", "3443"))
CA_DIR = os.environ.get("VELVIX_TEST_CA_DIR", "")
KEY_DIR = os.environ.get("VELVIX_TEST_KEY_DIR", "")
STUB = os.environ.get("VELVIX_UPDATE_STUB", "")

PREFIX = "[velvix-desktop] "
AVAILABLE = PREFIX + "update available: 0.1.6 -> 0.1.7 (downloading\u2026)"
STATE_FILE = os.path.join("config", "ai.korvane.velvix", ".window-state.json")


def wait_for_the_update_port():
    """Until nothing listens on the update port (another run on this machine may hold it a while)."""
    deadline = time.monotonic() + 90
    while not port_is_free(PORT):
        if time.monotonic() > deadline:
            raise RuntimeError(f"port {PORT} is busy: the update tests need it for their update server")
        time.sleep(0.2)


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class UpdateServer:
    """HTTPS on 127.0.0.1:PORT. `routes` maps a path to what a GET of it gets:
    ("status", code), ("body", bytes), ("redirect", location), ("truncated", length, bytes): a head that promises more
    than is sent before the connection closes, or ("stall", length, first bytes): the head and the
    first bytes, then nothing until the server stops (`stalled` is set once it waits)."""

    def __init__(self):
        wait_for_the_update_port()
        self.routes = {}
        self.requests = []
        self.stalled = threading.Event()
        self.done = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                owner.requests.append({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
                route = owner.routes.get(self.path, ("status", 404))
                if route[0] == "status":
                    self.send_response(route[1])
                    if route[1] != 204:
                        self.send_header("Content-Length", "0")
                    self.end_headers()
                elif route[0] == "redirect":
                    self.send_response(302)
                    self.send_header("Location", route[1])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif route[0] == "truncated":
                    self.send_response(200)
                    self.send_header("Content-Length", str(route[1]))
                    self.end_headers()
                    self.wfile.write(route[2])
                    self.close_connection = True
                elif route[0] == "body":
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(route[1])))
                    self.end_headers()
                    self.wfile.write(route[1])
                else:
                    self.send_response(200)
                    self.send_header("Content-Length", str(route[1]))
                    self.end_headers()
                    self.wfile.write(route[2])
                    self.wfile.flush()
                    owner.stalled.set()
                    owner.done.wait(120)
                    self.close_connection = True

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(CA_DIR, "server.pem"), os.path.join(CA_DIR, "server.key"))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"https://localhost:{PORT}{path}"

    def offer(self, version, installer, signature, path="/Velvix-0.1.7"):
        """A manifest that offers `version` for this program, downloaded from `path`."""
        manifest = {"version": version, "notes": "Faster start", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"linux-x86_64": {"url": self.url(path), "signature": signature}}}
        self.routes["/latest.json"] = ("body", json.dumps(manifest).encode())
        if installer is not None:
            self.routes[path] = ("body", installer)

    def paths(self):
        return [r["path"] for r in self.requests]

    def stop(self):
        self.done.set()
        self.server.shutdown()
        self.server.server_close()


def sign(data, key_file, folder):
    """Base64 of the minisign signature file of `data` (pre-hashed, as minisign signs by default)."""
    path = os.path.join(folder, "installer")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", key_file, "-m", path, "-x", path + ".minisig"], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Update(unittest.TestCase):
    def setUp(self):
        for name, value in (("VELVIX_TEST_CA_DIR", CA_DIR), ("VELVIX_TEST_KEY_DIR", KEY_DIR), ("VELVIX_UPDATE_STUB", STUB)):
            if not value:
                raise RuntimeError(name + " is not set")
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.scratch = tempfile.mkdtemp(prefix="velvix-update-e2e-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.stub = read(STUB)

    def update_server(self):
        server = UpdateServer()
        self.addCleanup(server.stop)
        return server

    def folder(self, name):
        path = os.path.join(self.scratch, name)
        os.makedirs(path, exist_ok=True)
        return path

    def copy_of_the_program(self):
        """The program, copied into a folder of its own; an update may replace it there."""
        exe = os.path.join(self.folder("bin"), "velvix-desktop")
        shutil.copy2(BIN, exe)
        self.copied = digest(exe)
        return exe

    def assert_unchanged(self, exe):
        self.assertEqual(digest(exe), self.copied)
        self.assertEqual(os.listdir(os.path.dirname(exe)), ["velvix-desktop"])

    def start(self, argv=None, **env):
        program = Program(extra_env={"TMPDIR": self.folder("tmp"), **env}, argv=argv)
        self.addCleanup(program.stop)
        return program

    def update_lines(self, program):
        return [l for l in program.lines() if "update" in l or "up to date" in l]

    def signed(self, data, key_file=None):
        return sign(data, key_file or os.path.join(KEY_DIR, "velvix-test.key"), self.folder("signing"))

    def assert_runs_on(self, program):
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        self.assertIsNone(program.proc.poll())

    def test_no_content_is_up_to_date(self):
        updates = self.update_server()
        updates.routes["/latest.json"] = ("status", 204)
        program = self.start()
        program.wait_line(PREFIX + "up to date")
        self.assert_runs_on(program)
        self.assertEqual(self.update_lines(program), [PREFIX + "up to date"])
        self.assertEqual(updates.paths(), ["/latest.json"])
        headers = updates.requests[0]["headers"]
        self.assertEqual(headers["user-agent"], "velvix-updater/0.1.6")
        self.assertEqual(headers["accept"], "application/json")

    def test_the_same_or_a_lower_version_is_up_to_date(self):
        updates = self.update_server()
        exe = self.copy_of_the_program()
        signature = self.signed(self.stub)
        for version in ("0.1.6", "v0.1.5"):
            with self.subTest(version=version):
                updates.requests.clear()
                updates.offer(version, self.stub, signature)
                program = self.start(argv=[exe])
                program.wait_line(PREFIX + "up to date")
                self.assertEqual(self.update_lines(program), [PREFIX + "up to date"])
                self.assertEqual(updates.paths(), ["/latest.json"])
                program.stop()
        self.assert_unchanged(exe)

    def test_a_newer_program_replaces_this_one_and_starts_with_its_arguments(self):
        updates = self.update_server()
        exe = self.copy_of_the_program()
        mode = os.stat(exe).st_mode
        report = os.path.join(self.scratch, "stub.json")
        updates.offer("0.1.7", self.stub, self.signed(self.stub))
        program = self.start(argv=[exe, "--flag", "a b", ""], VELVIX_UPDATE_STUB_REPORT=report)
        program.wait_line(AVAILABLE)
        self.assertEqual(program.wait_exit(60), 0)
        wait_for(lambda: os.path.exists(report), what="the new program's report")
        with open(report) as f:
            started = json.load(f)
        # The new program took the old one's place (same path, same mode, nothing left beside it)
        # and got the old one's arguments.
        self.assertEqual(started["exe"], exe)
        self.assertEqual(started["args"], ["--flag", "a b", ""])
        self.assertEqual(read(exe), self.stub)
        self.assertEqual(os.stat(exe).st_mode, mode)
        self.assertEqual(os.listdir(os.path.dirname(exe)), ["velvix-desktop"])
        self.assertEqual(updates.paths(), ["/latest.json", "/Velvix-0.1.7"])
        self.assertEqual(updates.requests[1]["headers"]["accept"], "application/octet-stream")
        # The window state was saved before the new program was started.
        state = os.path.join(program.home, STATE_FILE)
        self.assertTrue(os.path.exists(state), os.listdir(program.home))
        self.assertLessEqual(os.stat(state).st_mtime_ns, os.stat(report).st_mtime_ns)
        self.assertEqual(self.update_lines(program), [AVAILABLE])

    # The start of a Debian package: an "ar" archive whose first member is "debian-binary".
    DEB = b"!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n"

    def test_a_debian_package_is_installed_through_the_privileged_installer_and_the_program_restarts(self):
        # The test build's privileged installer is a stand-in that records its call and, like dpkg,
        # puts the new program where the old one is installed.
        updates = self.update_server()
        exe = self.copy_of_the_program()
        record = os.path.join(self.scratch, "pkexec.json")
        report = os.path.join(self.scratch, "stub.json")
        updates.offer("0.1.7", self.DEB, self.signed(self.DEB))
        program = self.start(argv=[exe, "--flag", "a b"], VELVIX_FAKE_PKEXEC_REPORT=record,
                             VELVIX_FAKE_PKEXEC_INSTALL=f"{STUB}:{exe}", VELVIX_UPDATE_STUB_REPORT=report)
        program.wait_line(AVAILABLE)
        self.assertEqual(program.wait_exit(60), 0)
        with open(record) as f:
            called = json.load(f)
        self.assertEqual(called["args"][:2], ["/usr/bin/dpkg", "-i"])
        self.assertEqual(os.path.basename(called["args"][2]), "Velvix-0.1.7-installer.deb")
        self.assertEqual(called["head"].encode("latin-1"), self.DEB[:64])
        self.assertFalse(os.path.exists(called["args"][2]), "the package is removed once installed")
        # The installed program was started with the same arguments, after the state was saved.
        wait_for(lambda: os.path.exists(report), what="the new program's report")
        with open(report) as f:
            started = json.load(f)
        self.assertEqual((started["exe"], started["args"]), (exe, ["--flag", "a b"]))
        state = os.path.join(program.home, STATE_FILE)
        self.assertTrue(os.path.exists(state))
        self.assertLessEqual(os.stat(state).st_mtime_ns, os.stat(report).st_mtime_ns)
        self.assertEqual(self.update_lines(program), [AVAILABLE])

    def test_a_refused_package_installation_changes_nothing_and_the_program_runs_on(self):
        # pkexec ends with 126 when the user dismisses its dialogue.
        updates = self.update_server()
        exe = self.copy_of_the_program()
        report = os.path.join(self.scratch, "stub.json")
        updates.offer("0.1.7", self.DEB, self.signed(self.DEB))
        program = self.start(argv=[exe], VELVIX_FAKE_PKEXEC_STATUS="126",
                             VELVIX_FAKE_PKEXEC_INSTALL=f"{STUB}:{exe}", VELVIX_UPDATE_STUB_REPORT=report)
        line = PREFIX + "update 0.1.7 failed: package installation failed: fake_pkexec.py exited with status 126"
        program.wait_line(line)
        self.assert_runs_on(program)
        self.assertEqual(self.update_lines(program), [AVAILABLE, line])
        self.assert_unchanged(exe)
        self.assertFalse(os.path.exists(report))

    def test_a_missing_installer_is_reported_with_its_status(self):
        updates = self.update_server()
        exe = self.copy_of_the_program()
        updates.offer("0.1.7", None, self.signed(self.stub))
        program = self.start(argv=[exe])
        line = PREFIX + "update 0.1.7 failed: `Download request failed with status: 404 Not Found`"
        program.wait_line(line)
        self.assert_runs_on(program)
        self.assertEqual(self.update_lines(program), [AVAILABLE, line])
        self.assert_unchanged(exe)

    def test_a_signature_by_another_key_installs_nothing(self):
        updates = self.update_server()
        exe = self.copy_of_the_program()
        keys = self.folder("other-key")
        subprocess.run(["minisign", "-G", "-W", "-p", "other.pub", "-s", "other.key"], cwd=keys, check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        report = os.path.join(self.scratch, "stub.json")
        updates.offer("0.1.7", self.stub, self.signed(self.stub, os.path.join(keys, "other.key")))
        program = self.start(argv=[exe], VELVIX_UPDATE_STUB_REPORT=report)
        line = PREFIX + "update 0.1.7 failed: The signature was created with a different key than the one provided"
        program.wait_line(line)
        self.assert_runs_on(program)
        self.assertEqual(self.update_lines(program), [AVAILABLE, line])
        self.assert_unchanged(exe)
        self.assertFalse(os.path.exists(report))

    def test_faults_of_the_server_are_one_line_each(self):
        updates = self.update_server()
        exe = self.copy_of_the_program()
        signature = self.signed(self.stub)
        cases = [
            ("500", lambda: updates.routes.update({"/latest.json": ("status", 500)}),
             PREFIX + "update check failed: Could not fetch a valid release JSON from the remote"),
            ("JSON but no manifest", lambda: updates.routes.update({"/latest.json": ("body", b'{"versions": []}')}),
             PREFIX + "update check failed: missing field `version`"),
            ("not JSON", lambda: updates.routes.update({"/latest.json": ("body", b"\x00<html>")}),
             PREFIX + "update check failed: error decoding response body: "),
            ("a redirect from https to http", lambda: updates.routes.update({"/latest.json": ("redirect", f"http://localhost:{PORT}/x")}),
             PREFIX + f"update check failed: refused a redirect from https to http: http://localhost:{PORT}/x"),
            ("a cut installer", lambda: (updates.offer("0.1.7", None, signature),
                                         updates.routes.update({"/Velvix-0.1.7": ("truncated", 1000, b"\x7fELF")})),
             PREFIX + "update 0.1.7 failed: "),
        ]
        for what, serve, line in cases:
            with self.subTest(what):
                updates.routes.clear()
                serve()
                program = self.start(argv=[exe])
                said = program.wait_line(line)
                self.assertEqual(self.update_lines(program)[-1], said)
                self.assertEqual(len([l for l in program.lines() if "fail" in l]), 1, program.lines())
                program.stop()
        self.assert_unchanged(exe)

    def test_no_server_is_one_line_and_the_program_runs_on(self):
        self.assertTrue(port_is_free(PORT), f"something listens on port {PORT}")
        # In English whatever the locale (GLib's own text would be German here, and name the host twice).
        program = self.start(LANGUAGE="de", LC_ALL="C.UTF-8")
        line = program.wait_line(PREFIX + "update check failed: ")
        self.assertEqual(line, PREFIX + f"update check failed: Failed to connect to localhost port {PORT}: Connection refused")
        self.assert_runs_on(program)
        self.assertEqual(self.update_lines(program), [line])

    def test_the_demo_workspace_answers_the_development_update_endpoint(self):
        # As scripts/run-demo.sh starts it: the workspace and the update endpoint with the build's
        # test CA, which offers no update, so a first run shows no failure line.
        self.server.stop()
        wait_for_the_update_port()
        self.server = DemoServer(extra=["--updates", CA_DIR, "--update-port", str(PORT)])
        self.addCleanup(self.server.stop)
        wait_for(lambda: listening(PORT), what="the demo's update endpoint")
        program = self.start()
        program.wait_line(PREFIX + "up to date")
        self.assert_runs_on(program)
        self.assertEqual(self.update_lines(program), [PREFIX + "up to date"])
        self.assertEqual([l for l in program.lines() if "failed" in l], [])

    def test_quitting_during_a_stalled_download_ends_with_status_zero_and_leaves_nothing(self):
        manager = WindowManager()
        self.addCleanup(manager.stop)
        updates = self.update_server()
        exe = self.copy_of_the_program()
        updates.offer("0.1.7", None, self.signed(self.stub))
        updates.routes["/Velvix-0.1.7"] = ("stall", 64 * 1024 * 1024, b"\x7fELF" + bytes(256 * 1024))
        program = self.start(argv=[exe])
        window = program.window("Velvix")
        program.wait_line(AVAILABLE)
        wait_for(updates.stalled.is_set, what="the download to stall")
        subprocess.run(["wmctrl", "-i", "-c", hex(window)], check=True)
        self.assertEqual(program.wait_exit(30), 0)
        self.assertEqual(self.update_lines(program), [AVAILABLE])
        self.assert_unchanged(exe)
        self.assertEqual(os.listdir(os.path.join(self.scratch, "tmp")), [])


if __name__ == "__main__":
    unittest.main()
