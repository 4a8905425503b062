#!/usr/bin/env python3
"""Start-up benchmark: exec → the demo dashboard's first page load, and the UI process's RSS at
that moment, for velvix-desktop and for a bare GTK + WebKitGTK program showing the same page.
Runs are interleaved; the last line gives the median ratios.

    python3 bench/startup.py [RUNS]      (builds the `bench` preset if needed)
"""

import json
import os
import statistics
import subprocess
import sys
import time
import urllib.request

import session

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
    session.ensure_session_bus()
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    session.ensure_built()
    with session.desktop_env() as env:
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(session.ROOT, "demo", "server.py"), "--port", "3000"],
                                  stderr=subprocess.PIPE, text=True)
        try:
            server.stderr.readline()
            results = {"velvix": [], "bare": []}
            one_run([session.BARE, PAGE], env)  # warm the caches once
            for _ in range(runs):  # interleaved
                results["velvix"].append(one_run([session.VELVIX], env))
                results["bare"].append(one_run([session.BARE, PAGE], env))
        finally:
            server.terminate()
            server.wait()
    med = {k: (statistics.median(t for t, _ in v), statistics.median(r for _, r in v)) for k, v in results.items()}
    for k, (t, r) in med.items():
        print(f"{k:7s} median time to first load {t * 1000:7.1f} ms, UI process RSS {r / 1024:6.1f} MiB")
    time_ratio = med["velvix"][0] / med["bare"][0]
    rss_delta = (med["velvix"][1] - med["bare"][1]) / 1024
    print(f"median ratios: time {time_ratio:.3f}x (target <= 1.05), RSS {rss_delta:+.1f} MiB vs bare (target <= +5)")


if __name__ == "__main__":
    main()
