#!/usr/bin/env python3
"""Start-up benchmark: exec → the demo dashboard's first page load, and the memory at that moment,
for velvix-desktop and for a bare GTK + WebKitGTK program showing the same page. Runs are
interleaved; medians are reported.

Memory, for the UI process and for the whole process tree (the UI process and the web engine's
processes it started), read from /proc/<pid>/smaps_rollup at the first load:
  RSS  resident size
  PSS  proportional share (shared pages divided among the processes mapping them)
  USS  private clean + private dirty: what the process alone holds

    python3 bench/startup.py [RUNS]      (builds the `bench` preset if needed)

The breakdown of where the difference goes (libraries, threads, bus connections, files, relocations)
is bench/startup_breakdown.py.
"""

import fcntl
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import session

PAGE = "http://localhost:3000/api/go/dashboard"
KINDS = ("rss", "pss", "uss")


def reports():
    with urllib.request.urlopen("http://127.0.0.1:3000/__reports", timeout=5) as r:
        return json.loads(r.read())


def reset():
    urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:3000/__reset", method="POST"), timeout=5).read()


def memory_kib(pid):
    """{"rss", "pss", "uss"} in KiB for one process (zeros when it has gone)."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    fields[parts[0][:-1]] = int(parts[1])
    except OSError:
        pass
    return {"rss": fields.get("Rss", 0), "pss": fields.get("Pss", 0),
            "uss": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)}


def descendants(pid):
    """Every process below `pid` (the web engine's processes), by their parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def tree_memory_kib(pid):
    total = dict.fromkeys(KINDS, 0)
    for p in [pid, *descendants(pid)]:
        for k, v in memory_kib(p).items():
            total[k] += v
    return total


def one_run(argv, env):
    reset()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            if any(r.get("kind") == "load" and r.get("route") == "dashboard" for r in reports()):
                elapsed = time.monotonic() - start
                return {"time": elapsed, "ui": memory_kib(proc.pid), "tree": tree_memory_kib(proc.pid)}
            if proc.poll() is not None or time.monotonic() - start > 60:
                raise RuntimeError(f"{argv[0]} did not load the page")
            time.sleep(0.005)
    finally:
        proc.terminate()
        proc.wait()


def take_demo_port(port=3000):
    """The machine-wide lock of the demo port the end-to-end tests take too (tests/e2e/harness.py)."""
    lock = open(os.path.join(tempfile.gettempdir(), f"velvix-demo-port-{port}.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


def main():
    session.ensure_session_bus()
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    session.ensure_built()
    lock = take_demo_port()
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
            lock.close()

    def median(name, where, kind):
        return statistics.median(r[where][kind] for r in results[name]) / 1024

    med_time = {k: statistics.median(r["time"] for r in v) for k, v in results.items()}
    for k in results:
        print(f"{k:7s} median time to first load {med_time[k] * 1000:7.1f} ms")
    print(f"{'MiB':12s} {'velvix':>8s} {'bare':>8s} {'delta':>8s}")
    for where in ("ui", "tree"):
        for kind in KINDS:
            v, b = median("velvix", where, kind), median("bare", where, kind)
            print(f"{where + ' ' + kind.upper():12s} {v:8.1f} {b:8.1f} {v - b:+8.1f}")
    ratio = med_time["velvix"] / med_time["bare"]
    uss = median("velvix", "ui", "uss") - median("bare", "ui", "uss")
    rss = median("velvix", "ui", "rss") - median("bare", "ui", "rss")
    print(f"median ratios: time {ratio:.3f}x (target <= 1.05), UI USS {uss:+.1f} MiB (target <= +3), "
          f"UI RSS {rss:+.1f} MiB vs bare (target <= +8)")


if __name__ == "__main__":
    main()
