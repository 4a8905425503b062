#!/usr/bin/env python3
"""Bridge round trip: a page awaits N sequential `set_badge_count` calls, then N sequential
`plugin:app|version` calls, then N sequential `plugin:store|set` calls (one store, one key), through
velvix-desktop's page bridge; in the same run a bare GTK +
WebKitGTK program (bench-bare-webview) answers N sequential script messages on "echo". Reports the
median over rounds of the microseconds per call and of the calls per second; the last line gives the
ratios.

    python3 bench/bridge.py [N] [ROUNDS]    (builds the `bench` preset if needed; VELVIX_BIN and
                                             BARE_BIN may point at other builds)

With BEFORE_BIN set to another build of velvix-desktop, each round runs that one as well, and its
medians and ratios are printed beside (a change measured against the program before it).

The page is served by this script on http://localhost:3000 (the development front end of the
`bench` preset) for every path, so velvix-desktop's first page is the benchmark.
"""

import json
import os
import statistics
import subprocess
import sys

import session

PAGE = "http://localhost:3000/api/go/dashboard"

PAGE_HTML = """<!doctype html><meta charset="utf-8"><title>bridge bench</title><body>bench<script>
const N = %(n)d;
async function timed(call) {
  for (let i = 0; i < 50; i++) await call(i);          // warm up
  // The page's clock is coarse (WebKit rounds it), so a round is timed as a whole: N calls take
  // hundreds of milliseconds, which the clock resolves well.
  const start = performance.now();
  for (let i = 0; i < N; i++) await call(i);
  const total = performance.now() - start;
  return { us_per_call: total * 1000 / N, calls_per_s: N / (total / 1000) };
}
async function run() {
  const out = {};
  if (window.__DESKTOP__) {
    const d = window.__DESKTOP__;
    out.badge = await timed((i) => d.invoke("set_badge_count", { count: i }));
    out.version = await timed(() => d.invoke("plugin:app|version", {}));
    const rid = await d.invoke("plugin:store|load", { path: "bench-bridge.json", options: { autoSave: false } });
    out.store = await timed((i) => d.invoke("plugin:store|set", { rid, key: "k", value: i }));
  } else if (window.webkit && window.webkit.messageHandlers.echo) {
    const h = window.webkit.messageHandlers.echo;
    out.echo = await timed((i) => h.postMessage(JSON.stringify({ cmd: "set_badge_count", args: { count: i } })));
  }
  await fetch("/result", { method: "POST", body: JSON.stringify(out) });
}
run();
</script>"""


def serve(n, results):
    return session.serve_page((PAGE_HTML % {"n": n}).encode(), lambda path, body: results.add(json.loads(body)))


def one_run(argv, env, results):
    count = len(results.items) + 1
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return results.wait(count, 300)
    finally:
        proc.terminate()
        proc.wait()


def main():
    session.ensure_session_bus()
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    session.ensure_built()
    results = session.PageResults()
    server = serve(n, results)
    try:
        before = os.environ.get("BEFORE_BIN")
        programs = {"": session.VELVIX, **({"before ": before} if before else {})}
        kinds = ("badge", "version", "store")
        with session.desktop_env() as env:
            runs = {(p, k): [] for p in programs for k in kinds}
            runs[("", "echo")] = []
            for _ in range(rounds):  # interleaved
                for p, binary in programs.items():
                    v = one_run([binary], env, results)
                    for k in kinds:
                        runs[(p, k)].append(v[k])
                runs[("", "echo")].append(one_run([session.BARE, PAGE], env, results)["echo"])
        # Medians over the rounds of each round's time per call and calls per second.
        med = {key: (statistics.median(r["us_per_call"] for r in v), statistics.median(r["calls_per_s"] for r in v))
               for key, v in runs.items()}
        labels = {"echo": "bare echo", "badge": "set_badge_count", "version": "plugin:app|version",
                  "store": "plugin:store|set"}
        echo = med[("", "echo")][0]
        print(f"{labels['echo']:27s} median {echo:8.1f} us/call, {med[('', 'echo')][1]:8.0f} calls/s  (N={n}, {rounds} rounds)")
        for p in programs:
            for k in kinds:
                us, per_s = med[(p, k)]
                print(f"{p + labels[k]:27s} median {us:8.1f} us/call, {per_s:8.0f} calls/s  ({us / echo:.2f}x echo)")
        for p in programs:
            print(f"{p}ratio to bare echo: set_badge_count {med[(p, 'badge')][0] / echo:.2f}x, "
                  f"plugin:app|version {med[(p, 'version')][0] / echo:.2f}x (targets <= 1.0x), "
                  f"plugin:store|set {med[(p, 'store')][0] / echo:.2f}x (target <= 1.1x)")
    finally:
        server.shutdown()


if __name__ == "__main__":
    main()
