#!/usr/bin/env python3
"""The key-value store through the page bridge.

A page loads a store with auto-save on (the default 100 ms) and makes N `plugin:store|set` calls
awaited one after the other, then N more fired at once (all promises together); it reports the
time of each phase. Outside, the store file's folder is watched with inotify and every store file
that replaces the old one is counted: auto-save must turn each phase into a handful of writes, not
thousands. In the same run the page times N sequential `set_badge_count` calls and a bare GTK +
WebKitGTK program (bench-bare-webview) answers N sequential script messages on "echo". Medians over
rounds; target: a `set` round trip <= 1.3x the bare echo.

    python3 bench/persistence/store_bridge.py [N] [ROUNDS]   (default 10000 3; builds the `bench`
                                                              preset when needed; VELVIX_BIN and
                                                              BARE_BIN may point at other builds)
"""

import ctypes
import json
import os
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import session  # noqa: E402  (bench/session.py)

PAGE = "http://localhost:3000/api/go/dashboard"
STORE = "bench.json"
WARM_UP = 50

PAGE_HTML = """<!doctype html><meta charset="utf-8"><title>store bench</title><body>bench<script>
const N = %(n)d, WARM_UP = %(warm_up)d;
const post = (path, value) => fetch(path, { method: "POST", body: JSON.stringify(value) });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function timed(call) {
  for (let i = 0; i < WARM_UP; i++) await call(i);
  const start = performance.now();
  for (let i = 0; i < N; i++) await call(i);
  const total = performance.now() - start;
  return { us_per_call: total * 1000 / N, calls_per_s: N / (total / 1000) };
}
async function run() {
  if (window.__DESKTOP__) {
    const d = window.__DESKTOP__;
    const rid = await d.invoke("plugin:store|load", { path: "%(store)s", options: { autoSave: true } });
    const badge = await timed((i) => d.invoke("set_badge_count", { count: i }));
    await pause(500);  // the warm-up's save is behind us
    await post("/mark", "sequential");
    const sequential = await timed((i) => d.invoke("plugin:store|set", { rid, key: "k" + (i %% 100), value: i }));
    await pause(500);  // its auto-save has run
    await post("/mark", "burst");
    const start = performance.now();
    await Promise.all(Array.from({ length: N }, (_, i) => d.invoke("plugin:store|set", { rid, key: "b" + (i %% 100), value: i })));
    const total = performance.now() - start;
    await pause(500);
    await post("/mark", "done");
    await post("/result", { badge, sequential, burst: { calls_per_s: N / (total / 1000), ms: total } });
  } else if (window.webkit && window.webkit.messageHandlers.echo) {
    const h = window.webkit.messageHandlers.echo;
    const echo = await timed((i) => h.postMessage(JSON.stringify({ cmd: "plugin:store|set", args: { rid: 1, key: "k", value: i } })));
    await post("/result", { echo });
  }
}
run();
</script>"""


class Inotify:
    """Counts the files renamed to `name` in `folder` (an atomic write ends with such a rename)."""

    IN_MOVED_TO = 0x80

    def __init__(self, folder, name):
        os.makedirs(folder, exist_ok=True)
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init()
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.name = name.encode()
        self.lock = threading.Lock()
        self.count = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                offset += 16 + length
                if name == self.name and mask & self.IN_MOVED_TO:
                    with self.lock:
                        self.count += 1

    def writes(self):
        with self.lock:
            return self.count


class Page:
    """Serves the page, and takes its results and phase marks."""

    def __init__(self, n):
        self.cond = threading.Condition()
        self.results = []
        self.on_mark = lambda name: None
        page = (PAGE_HTML % {"n": n, "warm_up": WARM_UP, "store": STORE}).encode()

        def on_post(path, raw):
            body = json.loads(raw)
            if path == "/mark":
                self.on_mark(body)
            else:
                with self.cond:
                    self.results.append(body)
                    self.cond.notify_all()

        self.server = session.serve_page(page, on_post)

    def wait(self, count, timeout=600):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.results) >= count, timeout):
                raise RuntimeError("the page did not report")
            return self.results[count - 1]


def one_run(argv, env, page):
    count = len(page.results) + 1
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return page.wait(count)
    finally:
        proc.terminate()
        proc.wait()


def main():
    session.ensure_session_bus()
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    session.ensure_built()
    page = Page(n)
    try:
        with session.desktop_env() as env:
            folder = os.path.join(env["XDG_DATA_HOME"], "ai.korvane.velvix")
            watch = Inotify(folder, STORE)
            runs = {k: [] for k in ("echo", "badge", "sequential", "burst")}
            writes = {"sequential": [], "burst": []}
            for _ in range(rounds):  # interleaved
                marks = {}
                page.on_mark = lambda name: marks.__setitem__(name, watch.writes())
                r = one_run([session.VELVIX], env, page)
                for k in ("badge", "sequential", "burst"):
                    runs[k].append(r[k])
                writes["sequential"].append(marks["burst"] - marks["sequential"])
                writes["burst"].append(marks["done"] - marks["burst"])
                runs["echo"].append(one_run([session.BARE, PAGE], env, page)["echo"])
                os.remove(os.path.join(folder, STORE))  # each round starts from no file
        med = {k: statistics.median(r["us_per_call"] for r in runs[k]) for k in ("echo", "badge", "sequential")}
        rate = {k: statistics.median(r["calls_per_s"] for r in runs[k]) for k in ("badge", "sequential", "burst")}
        print(f"bare echo            median {med['echo']:8.1f} us/call  (N={n}, {rounds} rounds)")
        print(f"set_badge_count      median {med['badge']:8.1f} us/call, {rate['badge']:8.0f} calls/s")
        print(f"store set, awaited   median {med['sequential']:8.1f} us/call, {rate['sequential']:8.0f} calls/s, "
              f"file writes per round {writes['sequential']}")
        print(f"store set, burst     median {rate['burst']:8.0f} calls/s, file writes per round {writes['burst']}")
        print(f"ratio to bare echo: store set {med['sequential'] / med['echo']:.2f}x (target <= 1.3x), "
              f"set_badge_count {med['badge'] / med['echo']:.2f}x")
    finally:
        page.server.shutdown()


if __name__ == "__main__":
    main()
