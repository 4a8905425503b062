"""The demo workspace's update endpoint (demo/server.py --updates): HTTPS with a CA made here, no
update by default, an offer with --offer-update, and its command-line errors.

Run with: /usr/bin/python3 -m unittest discover -s tests/demo -v
"""

import base64
import json
import os
import re
import select
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(REPO, "demo", "server.py")
ENDPOINT = re.compile(r"^update endpoint on https://localhost:(\d+)/latest\.json\n$")


def make_ca(folder):
    """ca.pem, and server.pem / server.key for "localhost" signed by it (as a build's test-ca/)."""
    def p(name):
        return os.path.join(folder, name)

    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for step in (
        ["req", "-x509", *new_key, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Demo Test CA"],
        ["req", *new_key, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost"],
        ["x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
         "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")],
    ):
        subprocess.run(["openssl", *step], check=True, capture_output=True)


class UpdateEndpoint:
    """demo/server.py with --updates on free ports; `port` is the update endpoint's."""

    def __init__(self, ca_folder, *extra):
        self.proc = subprocess.Popen([sys.executable, SERVER, "--port", "0", "--updates", ca_folder, "--update-port", "0",
                                      *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stderr], [], [], 10)
        if not ready:
            self.proc.kill()
            raise AssertionError("the server did not announce itself within 10 s")
        # The workspace, the sso provider, then the update endpoint (or the end of stderr when the
        # server gives up). The later lines may sit in the reader's buffer already: no select for them.
        lines = [self.proc.stderr.readline() for _ in range(3)]
        match = ENDPOINT.match(lines[2])
        if not match:
            self.proc.kill()
            raise AssertionError(f"unexpected announcement: {lines!r}")
        self.port = int(match.group(1))
        self.context = ssl.create_default_context(cafile=os.path.join(ca_folder, "ca.pem"))

    def get(self, path):
        """(status, body) over HTTPS, trusting only the test CA."""
        try:
            with urllib.request.urlopen(f"https://localhost:{self.port}{path}", context=self.context, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate(timeout=10)
        return self.proc.returncode, out, err


class UpdateEndpointTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.ca = os.path.join(cls.folder.name, "ca")
        os.mkdir(cls.ca)
        make_ca(cls.ca)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def start(self, *extra):
        server = UpdateEndpoint(self.ca, *extra)
        self.addCleanup(lambda: server.proc.poll() is None and server.stop())
        return server

    def test_no_update_by_default_over_https_trusted_through_the_ca(self):
        server = self.start()
        self.assertEqual(server.get("/latest.json"), (204, b""))
        self.assertEqual(server.get("/installer")[0], 404)
        # Only through the CA: the system's trust store does not know it.
        with self.assertRaises(urllib.error.URLError):
            urllib.request.urlopen(f"https://localhost:{server.port}/latest.json", timeout=10)
        # A client that never finishes its handshake holds up no one.
        with socket.create_connection(("127.0.0.1", server.port), timeout=10):
            self.assertEqual(server.get("/latest.json")[0], 204)
        self.assertEqual(server.stop(), (0, "", ""))

    def test_an_offer_names_the_installer_and_its_minisign_signature(self):
        installer = os.path.join(self.folder.name, "velvix-copy")
        data = b"\x7fELF" + bytes(range(256)) * 8
        signature = b"untrusted comment: signature from minisign secret key\nRUQ...\ntrusted comment: timestamp:1\nAA==\n"
        with open(installer, "wb") as f:
            f.write(data)
        with open(installer + ".minisig", "wb") as f:
            f.write(signature)
        server = self.start("--offer-update", "0.1.7", installer)
        status, body = server.get("/latest.json")
        self.assertEqual(status, 200)
        manifest = json.loads(body)
        self.assertEqual(manifest["version"], "0.1.7")
        self.assertEqual(manifest["url"], f"https://localhost:{server.port}/installer")
        self.assertEqual(base64.b64decode(manifest["signature"]), signature)
        self.assertRegex(manifest["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(server.get("/installer"), (200, data))

    def test_command_line_errors_are_one_line(self):
        unsigned = os.path.join(self.folder.name, "unsigned")
        with open(unsigned, "wb") as f:
            f.write(b"\x7fELF")
        run = [sys.executable, SERVER, "--port", "0", "--quiet"]
        alone = subprocess.run([*run, "--offer-update", "0.1.7", unsigned], capture_output=True, text=True, timeout=10)
        self.assertEqual(alone.returncode, 2)
        self.assertIn("--offer-update needs --updates", alone.stderr)

        no_signature = subprocess.run([*run, "--updates", self.ca, "--update-port", "0", "--offer-update", "0.1.7", unsigned],
                                      capture_output=True, text=True, timeout=10)
        self.assertEqual(no_signature.returncode, 1)
        self.assertRegex(no_signature.stderr, r"^demo workspace: cannot serve updates on 127\.0\.0\.1:0: .+\n$")

        server = self.start()
        taken = subprocess.run([*run, "--updates", self.ca, "--update-port", str(server.port)],
                               capture_output=True, text=True, timeout=10)
        self.assertEqual(taken.returncode, 1)
        self.assertRegex(taken.stderr, rf"^demo workspace: cannot serve updates on 127\.0\.0\.1:{server.port}: .+\n$")


if __name__ == "__main__":
    unittest.main()
