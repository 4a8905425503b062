#!/usr/bin/env python3
"""Soak: a page calls velvix-desktop's bridge without pause, one kind of command after another and
then all kinds mixed with a reload now and then, and the UI process's memory is read at the start
and the end of each phase. Prints, per kind and for the mix, the drift of the UI process's memory
(RSS, USS and anonymous memory, from /proc/<pid>/smaps_rollup) per 100,000 calls.

    python3 bench/soak.py [SECONDS_PER_KIND] [MIX_SECONDS] [KIND,KIND…]
        (default 20 s, 60 s and every kind; MIX_SECONDS 0 leaves the mix out; builds the `bench`
        preset if needed, VELVIX_BIN may point at another build)

A slope is only as good as the number of calls behind it: a kind as slow as the context menu
(about 500 a second) wants a few minutes alone to be read to 0.1 MiB per 100,000 calls.

The page first runs the mix for SECONDS_PER_KIND (30 s at most) unmeasured (every kind's first-time costs), and
each phase warms for a fifth of its time (caches, pools and the allocator's arenas fill up). Then
the memory is read about twice a second as the page calls on; the drift is the least-squares slope
of memory over calls, × 100,000 (two readings alone swing by a MiB either way). Target: no kind
grows more than 0.5 MiB per 100,000 calls.

Kinds: `plugin:app|version` (plain), `set_badge_count` (the program's own command), an event
listened to, emitted and unlistened (events), a store value set and read (store), a menu with items
and a channel made and closed (menu), the same popped up as a context menu before it is closed
(context), a 16×16 image made and closed (image), a tray icon with that image made and closed
(tray). A call counts once per command sent.
"""

import json
import subprocess
import sys
import threading

import session

KINDS = ("plain", "badge", "events", "store", "menu", "context", "image", "tray")

PAGE_HTML = """<!doctype html><meta charset="utf-8"><title>soak</title><body>soak<script>
const d = window.__DESKTOP__;
const plan = %(plan)s;
const plan_warm_ms = %(warm_ms)d;
const state = JSON.parse(sessionStorage.getItem("soak") || '{"phase": 0, "reloads": 0}');
const post = (path, body) => fetch(path, { method: "POST", body: JSON.stringify(body) });
const pixels = Array.from({ length: 16 * 16 * 4 }, (_, i) => (i * 7) & 255);
let store = null;

const kinds = {
  plain: async () => { await d.invoke("plugin:app|version", {}); return 1; },
  badge: async (i) => { await d.invoke("set_badge_count", { count: i & 1023 }); return 1; },
  events: async (i) => {
    const stop = await d.listen("soak-event", () => {});
    await d.emit("soak-event", { i });
    await stop();
    return 3;
  },
  store: async (i) => {
    if (store === null) store = await d.invoke("plugin:store|load", { path: "soak.json" });
    await d.invoke("plugin:store|set", { rid: store, key: "k" + (i & 63), value: { i, text: "value " + i } });
    await d.invoke("plugin:store|get", { rid: store, key: "k" + ((i + 1) & 63) });
    return 2;
  },
  menu: async () => {
    const channel = new d.Channel(() => {});
    const { rid } = await d.invoke("plugin:menu|new", { onEvent: channel, items: [
      { id: "copy", text: "Copy", accelerator: "CmdOrCtrl+C" }, { kind: "check", id: "pin", text: "Pin", checked: true },
      { kind: "separator" }, { text: "More", items: [{ id: "about", text: "About" }] }] });
    await d.invoke("plugin:resources|close", { rid });
    channel.close();
    return 2;
  },
  context: async () => {
    const channel = new d.Channel(() => {});
    const { rid } = await d.invoke("plugin:menu|new", { onEvent: channel, items: [
      { id: "copy", text: "Copy" }, { id: "paste", text: "Paste" }, { kind: "separator" }, { item: "select_all" }] });
    try { await d.invoke("plugin:menu|popup", { rid, at: { x: 20, y: 20 } }); } catch (e) {}
    await d.invoke("plugin:resources|close", { rid });
    channel.close();
    return 3;
  },
  image: async () => {
    const rid = await d.invoke("plugin:image|new", { rgba: pixels, width: 16, height: 16 });
    await d.invoke("plugin:resources|close", { rid });
    return 2;
  },
  tray: async (i) => {
    const icon = await d.invoke("plugin:image|new", { rgba: pixels, width: 16, height: 16 });
    const { rid } = await d.invoke("plugin:tray|new", { icon, tooltip: "soak " + i });
    await d.invoke("plugin:resources|close", { rid });
    await d.invoke("plugin:resources|close", { rid: icon });
    return 4;
  },
};
const order = Object.keys(kinds);

// Calls `kind` (or, for "mix", every kind in turn) until `ms` have passed; the number of calls.
// With `tick`, reports the calls so far (from `before` on) about twice a second.
async function run(kind, ms, start, tick, before = 0) {
  let calls = 0, i = start, next_tick = performance.now() + 500;
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const k = kind === "mix" ? order[i %% order.length] : kind;
    calls += await kinds[k](i++);
    if (tick && performance.now() >= next_tick) {
      await post("/tick", { kind, calls: before + calls });
      next_tick = performance.now() + 500;
    }
  }
  return { calls, next: i };
}

async function main() {
  if (!state.warm) {
    await run("mix", plan_warm_ms, 0);  // every kind once through its first-time costs
    state.warm = true;
  }
  while (state.phase < plan.length) {
    const { kind, seconds, reload_every } = plan[state.phase];
    if (!state.marked) {
      await run(kind, seconds * 200, 0);  // warm up
      await post("/mark", { kind, reloads: state.reloads });
      state.marked = true;
      state.calls = 0;
      state.i = 0;
      state.left = seconds * 800;
    }
    // The mix reloads the page every `reload_every` ms; the count goes on in sessionStorage.
    const slice = reload_every ? Math.min(reload_every, state.left) : state.left;
    const t0 = performance.now();
    const { calls, next } = await run(kind, slice, state.i, true, state.calls);
    state.calls += calls;
    state.i = next;
    state.left -= performance.now() - t0;
    if (state.left > 0) {
      state.reloads++;
      sessionStorage.setItem("soak", JSON.stringify(state));
      location.reload();
      return;
    }
    await post("/end", { kind, calls: state.calls, reloads: state.reloads });
    state.phase++;
    state.marked = false;
    sessionStorage.setItem("soak", JSON.stringify(state));
  }
  await post("/done", {});
}
main().catch((e) => post("/error", { error: String(e && e.stack || e) }));
</script>"""


def memory(pid):
    """RSS, USS and the anonymous memory (heap and the like) of process `pid` in KiB."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return {"rss": fields.get("Rss", 0), "uss": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            "anon": fields.get("Anonymous", 0)}


def slope(points, field):
    """KiB per call: the least-squares line through (calls, memory) of a phase."""
    xs = [c for c, _ in points]
    ys = [m[field] for _, m in points]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx else 0.0


def main():
    session.ensure_session_bus()
    per_kind = float(sys.argv[1]) if len(sys.argv) > 1 else 20
    mix = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    kinds = sys.argv[3].split(",") if len(sys.argv) > 3 else KINDS
    if any(k not in KINDS for k in kinds):
        raise SystemExit(f"kinds are {', '.join(KINDS)}")
    plan = [{"kind": k, "seconds": per_kind, "reload_every": 0} for k in kinds]
    if mix > 0:
        plan.append({"kind": "mix", "seconds": mix, "reload_every": 7000})
    session.ensure_built()

    pid = {}
    marks, ticks, results, done = {}, {}, [], threading.Event()

    def on_post(path, body):
        message = json.loads(body or b"{}")
        if path == "/mark":
            marks[message["kind"]] = memory(pid["ui"])
            ticks[message["kind"]] = [(0, marks[message["kind"]])]
        elif path == "/tick":
            ticks[message["kind"]].append((message["calls"], memory(pid["ui"])))
        elif path == "/end":
            end = memory(pid["ui"])
            start = marks[message["kind"]]
            ticks[message["kind"]].append((message["calls"], end))
            results.append({**message, "start": start, "end": end, "ticks": ticks[message["kind"]]})
            print(f"{message['kind']:8} {message['calls']:>9,} calls  RSS {start['rss'] / 1024:7.1f} → "
                  f"{end['rss'] / 1024:7.1f} MiB  USS {start['uss'] / 1024:7.1f} → {end['uss'] / 1024:7.1f} MiB",
                  flush=True)
        elif path == "/error":
            print("page error:", message["error"], file=sys.stderr)
            done.set()
        elif path == "/done":
            done.set()

    page = PAGE_HTML % {"plan": json.dumps(plan), "warm_ms": int(min(per_kind, 30) * 1000)}
    server = session.serve_page(page.encode(), on_post)
    try:
        with session.desktop_env() as env:
            proc = subprocess.Popen([session.VELVIX], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            pid["ui"] = proc.pid
            try:
                total = sum(p["seconds"] for p in plan) * 1.5 + 120
                if not done.wait(total):
                    raise RuntimeError("the soak page did not finish")
            finally:
                proc.terminate()
                proc.wait()
    finally:
        server.shutdown()

    print()
    print("Drift: the least-squares slope of memory over calls, from a reading about twice a second.")
    print("USS also moves when pages the UI process shares with its web processes become its own or")
    print("stop being shared; the anonymous memory is where a leak of the program's own grows.")
    print(f"{'kind':8} {'calls':>10} {'RSS MiB/100k':>13} {'USS MiB/100k':>13} {'anon MiB/100k':>14}")
    worst = 0.0
    for r in results:
        rss, uss, anon = (slope(r["ticks"], field) * 100_000 / 1024 for field in ("rss", "uss", "anon"))
        worst = max(worst, rss, anon)
        extra = f"  ({r['reloads']} reloads)" if r["kind"] == "mix" else ""
        print(f"{r['kind']:8} {r['calls']:>10,} {rss:>+13.2f} {uss:>+13.2f} {anon:>+14.2f}{extra}")
    if len(results) != len(plan):
        raise SystemExit("the soak did not run every phase")
    print(f"largest RSS or anonymous drift: {worst:+.2f} MiB per 100,000 calls (target <= +0.5)")


if __name__ == "__main__":
    main()
