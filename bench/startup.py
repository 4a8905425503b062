#!/usr/bin/env python3
"""Start-up benchmark: exec → the demo dashboard's first page load, and the memory at that moment,
for velvix-desktop and for a bare GTK + WebKitGTK program showing the same page. Runs are
interleaved; medians are reported.

The time is taken from the exec to the moment the demo workspace receives the page's "load" report
for the dashboard. The workspace is served from this process (demo/server.py, imported), so the
report wakes the benchmark at once: nothing polls the server while the programs start.

Memory, for the UI process and for the whole process tree (the UI process and the web engine's
processes it started), read from /proc/<pid>/smaps_rollup at the first load:
  RSS  resident size
  PSS  proportional share (shared pages divided among the processes mapping them)
  USS  private clean + private dirty: what the process alone holds

    python3 bench/startup.py [RUNS]      (41 pairs unless told; builds the `bench` preset if needed)

The breakdown of where the difference goes (libraries, threads, bus connections, files, relocations)
is bench/startup_breakdown.py.
"""

import contextlib
import fcntl
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import session

sys.path.insert(0, os.path.join(session.ROOT, "demo"))
import server as demo_server  # noqa: E402

PAGE = "http://localhost:3000/api/go/dashboard"
KINDS = ("rss", "pss", "uss")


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


class LoadJournal(demo_server.Journal):
    """The demo server's journal, which also marks the moment the dashboard's load report arrives."""

    def __init__(self):
        super().__init__()
        self.loaded = threading.Event()
        self.loaded_at = None

    def add_report(self, report):
        if (isinstance(report, dict) and report.get("kind") == "load" and report.get("route") == "dashboard"
                and not self.loaded.is_set()):
            self.loaded_at = time.monotonic()
            self.loaded.set()
        super().add_report(report)

    def reset(self):
        super().reset()
        self.loaded.clear()
        self.loaded_at = None


def take_demo_port(port=3000):
    """The machine-wide lock of the demo port the end-to-end tests take too (tests/e2e/harness.py)."""
    lock = open(os.path.join(tempfile.gettempdir(), f"velvix-demo-port-{port}.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


@contextlib.contextmanager
def demo_workspace(port=3000):
    """The demo workspace on `port`, served by threads of this process (under the port's lock);
    yields its LoadJournal."""
    with take_demo_port(port):
        server = demo_server.DemoServer(("127.0.0.1", port), "off")
        server.journal = LoadJournal()
        worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        worker.start()
        try:
            yield server.journal
        finally:
            server.shutdown()
            server.server_close()


def until_first_load(journal, argv, env, probe, timeout=60):
    """Starts argv, waits for the dashboard's load report, and returns (seconds from the exec to the
    report, probe(pid)) taken before the program is ended."""
    journal.reset()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not journal.loaded.wait(0.2):
            if proc.poll() is not None or time.monotonic() - start > timeout:
                raise RuntimeError(f"{argv[0]} did not load the page")
        return journal.loaded_at - start, probe(proc.pid)
    finally:
        proc.terminate()
        proc.wait()


def one_run(journal, argv, env):
    elapsed, memory = until_first_load(journal, argv, env, lambda pid: (memory_kib(pid), tree_memory_kib(pid)))
    return {"time": elapsed, "ui": memory[0], "tree": memory[1]}


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else [values[0]] * 3
    return q[0], q[1], q[2]


def bootstrap_interval(results, rounds=4000, seed=1):
    """A 90 % interval for median(velvix) / median(bare), by resampling the interleaved run pairs."""
    rng = random.Random(seed)
    pairs = list(zip((r["time"] for r in results["velvix"]), (r["time"] for r in results["bare"])))
    ratios = sorted(
        statistics.median(v for v, _ in sample) / statistics.median(b for _, b in sample)
        for sample in ([rng.choice(pairs) for _ in pairs] for _ in range(rounds)))
    return ratios[int(rounds * 0.05)], ratios[int(rounds * 0.95) - 1]


def main():
    session.ensure_session_bus()
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 41  # single runs spread by ±20 %
    session.ensure_built()
    results = {"velvix": [], "bare": []}
    with session.desktop_env() as env, demo_workspace() as journal:
        programs = {"velvix": [session.VELVIX], "bare": [session.BARE, PAGE]}
        for argv in programs.values():  # warm the caches once
            one_run(journal, argv, env)
        for i in range(runs):  # interleaved, the first of each pair alternating
            order = ("velvix", "bare") if i % 2 == 0 else ("bare", "velvix")
            for name in order:
                results[name].append(one_run(journal, programs[name], env))

    def median(name, where, kind):
        return statistics.median(r[where][kind] for r in results[name]) / 1024

    med_time = {k: statistics.median(r["time"] for r in v) for k, v in results.items()}
    for k in results:
        q1, q2, q3 = quartiles([r["time"] * 1000 for r in results[k]])
        print(f"{k:7s} time to first load: median {med_time[k] * 1000:7.1f} ms, quartiles {q1:.0f} / {q3:.0f} ms")
    pairs = [v["time"] / b["time"] for v, b in zip(results["velvix"], results["bare"])]
    q1, q2, q3 = quartiles(pairs)
    print("run pairs (velvix/bare): " + " ".join(f"{p:.3f}" for p in pairs))
    print(f"ratio of each pair: median {q2:.3f}x, quartiles {q1:.3f} / {q3:.3f}")
    low, high = bootstrap_interval(results)
    print(f"ratio of the medians: 90% bootstrap interval {low:.3f}x .. {high:.3f}x (resampling the run pairs)")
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
