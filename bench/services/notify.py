#!/usr/bin/env python3
"""Notifications through the page bridge.

1. Round trip: a page awaits N sequential `plugin:notification|notify` calls (to the answer, not
   the display) through velvix-desktop's bridge; in the same run a bare GTK + WebKitGTK program
   (bench-bare-webview) answers N sequential script messages on "echo". Median over rounds of the
   microseconds per call; target: notify <= 1.3x the echo.
2. Burst: the page then fires 1,000 notify calls at once. Every one must reach the notification
   server (a stand-in on a private bus records them), and the program's resident memory must come
   back within 1 MiB of where it was before the burst.

    python3 bench/services/notify.py [N] [ROUNDS]   (builds the `bench` preset's program and bare
                                                     web view; VELVIX_BIN and BARE_BIN may point
                                                     at other builds)

The script always runs on a session bus of its own (it re-runs itself under dbus-run-session, with
/usr/bin/python3 for python3-dbus), so no notification reaches the desktop of the user who runs it.
"""

import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import session  # noqa: E402  (bench/session.py)
import startup  # noqa: E402  (bench/startup.py: the demo port's lock)

PRIVATE_BUS = "VELVIX_BENCH_PRIVATE_BUS"
STAND_IN = os.path.join(session.ROOT, "tests", "src", "services", "notification_server.py")
CONTROL = "ai.korvane.velvix.test.NotificationServer"
SERVER_NAME = "org.freedesktop.Notifications"
SERVER_PATH = "/org/freedesktop/Notifications"
PAGE = "http://localhost:3000/api/go/dashboard"
BURST = 1000
BURSTS = 3  # in one run: the first shows what a burst leaves behind, the others whether it adds up
WARM_UP = 50

PAGE_HTML = """<!doctype html><meta charset="utf-8"><title>notify bench</title><body>bench<script>
const N = %(n)d, BURST = %(burst)d, BURSTS = %(bursts)d, WARM_UP = %(warm_up)d;
// Each timed loop is bracketed by marks at which the script reads the program's processor time.
async function timed(call, name) {
  for (let i = 0; i < WARM_UP; i++) await call(i);
  if (name) await fetch(`/mark/${name}-start`, { method: "POST" });
  const start = performance.now();
  for (let i = 0; i < N; i++) await call(i);
  const total = performance.now() - start;
  if (name) await fetch(`/mark/${name}-end`, { method: "POST" });
  return { us_per_call: total * 1000 / N };
}
const post = (path, value) => fetch(path, { method: "POST", body: JSON.stringify(value) });
async function run() {
  if (window.__DESKTOP__) {
    const d = window.__DESKTOP__;
    const options = { title: "Bench", body: "A notification of the benchmark" };
    const badge = await timed((i) => d.invoke("set_badge_count", { count: i }), "badge");
    const notify = await timed(() => d.invoke("plugin:notification|notify", { options }), "notify");
    await post("/result", { notify, badge });
    // The bursts, each once the script has measured the program at rest.
    for (let round = 1; round <= BURSTS; round++) {
      while ((await fetch(`/go/${round}`)).status !== 200) await new Promise((r) => setTimeout(r, 50));
      const calls = [];
      for (let i = 0; i < BURST; i++) calls.push(d.invoke("plugin:notification|notify", { options: { title: `Burst ${i}` } }));
      const answers = await Promise.allSettled(calls);
      await post("/result", { burst: answers.filter((a) => a.status === "fulfilled").length });
    }
  } else if (window.webkit && window.webkit.messageHandlers.echo) {
    const h = window.webkit.messageHandlers.echo;
    const echo = await timed(() => h.postMessage(JSON.stringify({ cmd: "plugin:notification|notify",
      args: { options: { title: "Bench", body: "A notification of the benchmark" } } })));
    await post("/result", { echo });
  }
}
run();
</script>"""


class Results(session.PageResults):
    def __init__(self):
        super().__init__()
        self.go = 0  # the burst the page may start
        self.pid = None  # the program measured
        self.marks = {}  # name -> its processor time (user + system, seconds) at the mark

    def mark(self, name):
        if self.pid:
            self.marks[name] = cpu_seconds(self.pid)



class StandIn:
    """The tests' stand-in notification server on this script's private bus, and its control calls."""

    def __init__(self):
        import dbus
        self.proc = subprocess.Popen(["/usr/bin/python3", STAND_IN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        if not self.proc.stdout.readline().startswith("ready "):
            raise RuntimeError("the notification stand-in did not start")
        bus = dbus.SessionBus()
        if bus.get_name_owner(SERVER_NAME) != bus.get_name_owner(CONTROL):
            raise RuntimeError("another notification server holds the name on this bus")
        self.control = dbus.Interface(bus.get_object(CONTROL, SERVER_PATH), CONTROL)

    def count(self):
        return len(json.loads(str(self.control.Recorded()))["notify"])

    def wait_count(self, count, timeout=300):
        deadline = time.monotonic() + timeout
        while (n := self.count()) < count:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{n} of {count} notifications reached the server")
            time.sleep(0.05)
        return self.count()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def serve(n, results):
    page = (PAGE_HTML % {"n": n, "burst": BURST, "bursts": BURSTS, "warm_up": WARM_UP}).encode()

    def on_get(path):
        if path.startswith("/go/"):
            return (200 if path == f"/go/{results.go}" else 204, b"")
        return None

    def on_post(path, body):
        if path.startswith("/mark/"):
            results.mark(path[len("/mark/"):])
        else:
            results.add(json.loads(body))

    return session.serve_page(page, on_post, on_get)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def settled_rss_kib(pid, quiet=1.0, timeout=30):
    """The resident size once it has not changed for `quiet` seconds (or after `timeout`)."""
    deadline = time.monotonic() + timeout
    last, since = rss_kib(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = rss_kib(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def velvix_run(env, results, stand_in, n):
    """One run of the program: the round-trip figures, then the bursts with the resident size at rest
    before the first and after each."""
    first = len(results.items) + 1
    results.go = 0
    expected = stand_in.count() + WARM_UP + n
    proc = subprocess.Popen([session.VELVIX], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results.pid, results.marks = proc.pid, {}
    try:
        round_trip = results.wait(first)
        for name in ("badge", "notify"):
            spent = results.marks[f"{name}-end"] - results.marks[f"{name}-start"]
            round_trip[name]["cpu_us_per_call"] = spent * 1e6 / n
        stand_in.wait_count(expected)
        burst = {"answered": 0, "received": 0, "rss_rest_kib": settled_rss_kib(proc.pid), "rss_after_kib": []}
        for k in range(1, BURSTS + 1):
            results.go = k
            burst["answered"] += results.wait(first + k)["burst"]
            burst["received"] += stand_in.wait_count(expected + BURST) - expected
            expected += BURST
            burst["rss_after_kib"].append(settled_rss_kib(proc.pid))
        return round_trip, burst
    finally:
        proc.terminate()
        proc.wait()


def bare_run(env, results):
    first = len(results.items) + 1
    proc = subprocess.Popen([session.BARE, PAGE], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return results.wait(first)["echo"]
    finally:
        proc.terminate()
        proc.wait()


def ensure_private_bus():
    """Runs the script again under dbus-run-session, with the system's python3 (which has python3-dbus)."""
    if os.environ.get(PRIVATE_BUS) != "1":
        os.environ[PRIVATE_BUS] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", "/usr/bin/python3", *sys.argv])


def main():
    ensure_private_bus()
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    session.ensure_built()
    lock = startup.take_demo_port()  # the end-to-end tests of other checkouts take port 3000 in turn
    results = Results()
    server = serve(n, results)
    stand_in = StandIn()
    try:
        with session.desktop_env() as env:
            notify, badge, echo, bursts, cpu = [], [], [], [], {"notify": [], "badge": []}
            for _ in range(rounds):  # interleaved
                round_trip, burst = velvix_run(env, results, stand_in, n)
                notify.append(round_trip["notify"]["us_per_call"])
                badge.append(round_trip["badge"]["us_per_call"])
                for name in cpu:
                    cpu[name].append(round_trip[name]["cpu_us_per_call"])
                bursts.append(burst)
                echo.append(bare_run(env, results)["us_per_call"])
        for i, b in enumerate(bursts, 1):
            after = ", ".join(f"{(a - b['rss_rest_kib']):+d}" for a in b["rss_after_kib"])
            print(f"run {i}: {b['answered']}/{BURST * BURSTS} answered, {b['received']}/{BURST * BURSTS} at the server; "
                  f"RSS {b['rss_rest_kib'] / 1024:.1f} MiB at rest, after each burst of {BURST}: {after} KiB")
        print(f"{'bare echo':20s} median {statistics.median(echo):8.1f} us/call  (N={n}, {rounds} rounds)")
        print(f"{'set_badge_count':20s} median {statistics.median(badge):8.1f} us/call  (the bridge alone); "
              f"the program's processor time {statistics.median(cpu['badge']):6.1f} us/call")
        print(f"{'notify':20s} median {statistics.median(notify):8.1f} us/call; "
              f"the program's processor time {statistics.median(cpu['notify']):6.1f} us/call")
        lost = sum(BURST * BURSTS - b["received"] for b in bursts)
        worst = max(b["rss_after_kib"][0] - b["rss_rest_kib"] for b in bursts)
        print(f"notify ratio to bare echo {statistics.median(notify) / statistics.median(echo):.2f}x (target <= 1.3x), "
              f"to set_badge_count {statistics.median(notify) / statistics.median(badge):.2f}x; "
              f"bursts: {lost} lost (target 0), RSS at most {worst:+d} KiB after the first (target <= 1024)")
    finally:
        stand_in.stop()
        server.shutdown()
        lock.close()


if __name__ == "__main__":
    main()
