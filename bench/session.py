"""What the GUI benchmarks share: the `bench` build, a session bus, a display and a throw-away home."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.join(ROOT, "build", "bench")
VELVIX = os.environ.get("VELVIX_BIN", os.path.join(BUILD, "src", "velvix-desktop"))
BARE = os.environ.get("BARE_BIN", os.path.join(BUILD, "bench", "startup", "bench-bare-webview"))


def ensure_session_bus():
    """A desktop session has a session bus (the tray icon registers on it); without one, GLib would
    start one on demand in the middle of a measurement. Re-runs the script under dbus-run-session."""
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])


def ensure_built():
    if not (os.path.exists(VELVIX) and os.path.exists(BARE)):
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "velvix-desktop", "bench-bare-webview"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


@contextlib.contextmanager
def desktop_env():
    """The environment the programs run in: a fresh home, and an Xvfb when there is no display."""
    env = dict(os.environ)
    home = tempfile.mkdtemp(prefix="velvix-bench-")
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", ASAN_OPTIONS="detect_leaks=0")
    env.pop("VELVIX_APP_URL", None)
    xvfb = None
    try:
        if "DISPLAY" not in env:
            display = next(f":{n}" for n in range(87, 200) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
            xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env["DISPLAY"] = display
            while not os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
                time.sleep(0.05)
        yield env
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


def serve_page(page, on_post, on_get=None, port=3000):
    """Serves `page` (bytes) on 127.0.0.1:`port` from a thread of its own, as the front end the
    benchmarked program loads. A POST hands (path, body bytes) to `on_post` and is answered 204.
    `on_get(path)`, when given, may answer a GET itself with (status, body); None serves the page."""
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, body=b""):
            self.send_response(status)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            answer = on_get(self.path) if on_get else None
            self.reply(*(answer or (200, page)))

        def do_POST(self):
            on_post(self.path, self.rfile.read(int(self.headers.get("Content-Length", "0"))))
            self.reply(204)

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class PageResults:
    """What the benchmark page posts, in order; wait(count) blocks until the count-th has come."""

    def __init__(self):
        self.cond = threading.Condition()
        self.items = []

    def add(self, item):
        with self.cond:
            self.items.append(item)
            self.cond.notify_all()

    def wait(self, count, timeout=300):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.items) >= count, timeout):
                raise RuntimeError("the page did not report")
            return self.items[count - 1]
