#!/usr/bin/env python3
"""Start-up benchmark: exec → the demo dashboard's first page load, and the UI process's RSS at
that moment, for velvix-desktop and for a bare GTK + WebKitGTK program showing the same page.
Runs are interleaved; the last line gives the median ratios.

    python3 bench/startup.py [RUNS]      (builds the `bench` preset if needed)
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.join(ROOT, "build", "bench")
VELVIX = os.path.join(BUILD, "src", "velvix-desktop")
BARE = os.path.join(BUILD, "bench", "startup", "bench-bare-webview")
PAGE = "http://localhost:3000/api/go/dashboard"


def reports():
    with urllib.request.urlopen("http://127.0.0.1:3000/__reports", timeout=5) as r:
        return json.loads(r.read())


def reset():
    urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:3000/__reset", method="POST"), timeout=5).read()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(argv, env):
    reset()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            if any(r.get("kind") == "load" and r.get("route") == "dashboard" for r in reports()):
                return time.monotonic() - start, rss_kib(proc.pid)
            if proc.poll() is not None or time.monotonic() - start > 60:
                raise RuntimeError(f"{argv[0]} did not load the page")
            time.sleep(0.005)
    finally:
        proc.terminate()
        proc.wait()


def main():
    # A desktop session has a session bus (the tray icon registers on it); without one, GLib would
    # start one on demand in the middle of the measurement.
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    if not (os.path.exists(VELVIX) and os.path.exists(BARE)):
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "velvix-desktop", "bench-bare-webview"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    started = []
    env = dict(os.environ)
    home = tempfile.mkdtemp(prefix="velvix-bench-")
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache")
    try:
        if "DISPLAY" not in env:
            xvfb = subprocess.Popen(["Xvfb", ":87", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            started.append(xvfb)
            env["DISPLAY"] = ":87"
            time.sleep(1)
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "demo", "server.py"), "--port", "3000"],
                                  stderr=subprocess.PIPE, text=True)
        started.append(server)
        server.stderr.readline()
        results = {"velvix": [], "bare": []}
        one_run([BARE, PAGE], env)  # warm the caches once
        for _ in range(runs):
            results["velvix"].append(one_run([VELVIX], env))
            results["bare"].append(one_run([BARE, PAGE], env))
        med = {k: (statistics.median(t for t, _ in v), statistics.median(r for _, r in v)) for k, v in results.items()}
        for k, (t, r) in med.items():
            print(f"{k:7s} median time to first load {t * 1000:7.1f} ms, UI process RSS {r / 1024:6.1f} MiB")
        time_ratio = med["velvix"][0] / med["bare"][0]
        rss_delta = (med["velvix"][1] - med["bare"][1]) / 1024
        print(f"median ratios: time {time_ratio:.3f}x (target <= 1.05), RSS {rss_delta:+.1f} MiB vs bare (target <= +5)")
    finally:
        for p in reversed(started):
            p.terminate()
            p.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
