#!/usr/bin/env python3
"""Where start-up goes: velvix-desktop beside the bare GTK + WebKitGTK program, each caught at the
demo dashboard's first load (one run each, after a warm-up run of the bare program).

For the UI process it lists:
  - the libraries velvix maps and the bare program does not, with the resident and private memory
    of each, grouped by the part of the program that needs them; and the memory velvix has more
    of in libraries both map (pages touched), in its own code, and in heap and anonymous memory
  - the dynamic loader's figures (LD_DEBUG=statistics): objects loaded, relocations, time spent
  - the threads alive at the first load, by name, with the CPU each used until then (the main
    thread's figure is the work done before the page was there)
  - its connections to the session bus
  - the files it opened until then (strace, when installed; a second run)

    python3 bench/startup_breakdown.py [--files]   (builds the `bench` preset if needed; --files
                                                   adds the strace run, which is slow)

Run it after a change that may cost at start: a new line in the first list is a new cost.
"""

import collections
import glob
import os
import re
import shutil
import sys
import tempfile

import session
import startup

# The part of the program that maps a library, by the library's file name.
OWNERS = [
    ("updater (HTTP and TLS)", r"libcurl|libssl|libcrypto|libnghttp2|librtmp|libssh2|libldap|liblber|libsasl2|"
                               r"libbrotli|libpsl|libidn2|libgssapi|libkrb5|libk5crypto|libkrb5support|libcom_err|"
                               r"libkeyutils|libzstd"),
    ("updater (signatures, archives)", r"libsodium|libarchive|libminizip|libz\.|liblzma|libbz2|libacl|libb2"),
    ("tray icon", r"libayatana|libdbusmenu|libappindicator|libido"),
    ("JavaScriptCore (script messages with reply)", r"libjavascriptcore"),
    ("GLib TLS module", r"gio/modules|libgiognutls|libgnutls|libp11-kit|libnettle|libhogweed|libgmp|libtasn1"),
    ("C++ runtime", r"libstdc\+\+|libgcc_s"),
]


def owner(path):
    name = os.path.basename(path)
    for label, pattern in OWNERS:
        if re.search(pattern, path if "/" in pattern else name):
            return label
    return "other"


def mappings(pid):
    """{name: {"rss", "uss"}} in KiB per mapped file ("[heap]", "[anon]", ... for the rest)."""
    out = collections.defaultdict(lambda: {"rss": 0, "uss": 0})
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = parts[5] if len(parts) > 5 else "[anon]"
                if name.startswith("[") and name not in ("[heap]", "[stack]"):
                    name = "[anon]" if not name.startswith("[anon") else "[anon]"
                continue
            if parts and parts[0] == "Rss:":
                out[name]["rss"] += int(parts[1])
            elif parts and parts[0] in ("Private_Clean:", "Private_Dirty:"):
                out[name]["uss"] += int(parts[1])
    return dict(out)


def threads(pid):
    """[(name, cpu seconds)] of the process's threads."""
    tick = os.sysconf("SC_CLK_TCK")
    found = []
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(f"{task}/comm") as f:
                name = f.read().strip()
            with open(f"{task}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        found.append((name, (int(fields[11]) + int(fields[12])) / tick))
    return sorted(found)


def bus_connections(pid):
    """How many connections the process holds to the session bus."""
    try:
        import dbus
    except ImportError:
        return None
    bus = dbus.SessionBus()
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    count = 0
    for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
        if not name.startswith(":"):
            continue
        try:
            if daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus") == pid:
                count += 1
        except dbus.DBusException:
            pass
    return count


def loader_statistics(path_prefix, pid):
    """The dynamic loader's statistics lines of the UI process (LD_DEBUG_OUTPUT=<prefix>.<pid>)."""
    try:
        with open(f"{path_prefix}.{pid}") as f:
            text = f.read()
    except OSError:
        return []
    keep = ("total startup time", "time needed for relocation", "number of relocations",
            "number of relocations from cache", "number of relative relocations", "final number of objects")
    lines = []
    for line in text.splitlines():
        body = line.split(":", 1)[1].strip() if ":" in line else line
        if any(body.startswith(k) for k in keep):
            lines.append(" ".join(body.split()))
    return lines


def probe_everything(pid):
    return {"maps": mappings(pid), "threads": threads(pid), "bus": bus_connections(pid),
            "ui": startup.memory_kib(pid)}


def opened_files(journal, argv, env):
    """Files the UI process (not the engine's processes) opened until the first load, by strace."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile(prefix="velvix-strace-", suffix=".txt", delete=False) as out:
        path = out.name
    try:
        traced = ["strace", "-f", "-qq", "-e", "trace=openat,execve", "-e", "signal=none", "-o", path, *argv]
        pid_box = {}
        startup.until_first_load(journal, traced, env, lambda pid: pid_box.setdefault("strace", pid), timeout=120)
        execs, opens = {}, collections.defaultdict(list)
        with open(path) as f:
            for line in f:
                m = re.match(r"^(\d+)\s+(\w+)\((.*)", line)
                if not m:
                    continue
                tid, call, rest = int(m.group(1)), m.group(2), m.group(3)
                if call == "execve" and "= 0" in rest:
                    execs.setdefault(tid, rest.split('"')[1])
                elif call == "openat" and not re.search(r"= -\d", rest):
                    opens[tid].append(rest.split('"')[1] if '"' in rest else rest)
        # The UI process is the first one to exec the program; the engine's processes exec their own.
        ui = next((tid for tid, exe in execs.items() if exe == argv[0]), None)
        others = {tid for tid in execs if tid != ui}
        files = [p for tid, paths in opens.items() if tid not in others for p in paths]
        return files
    finally:
        os.unlink(path)


def main():
    session.ensure_session_bus()
    session.ensure_built()
    loader_dir = tempfile.mkdtemp(prefix="velvix-ld-")
    runs = {}
    with session.desktop_env() as env, startup.demo_workspace() as journal:
        try:
            startup.until_first_load(journal, [session.BARE, startup.PAGE], env, lambda pid: None)  # warm the caches
            for name, argv in (("velvix", [session.VELVIX]), ("bare", [session.BARE, startup.PAGE])):
                loader_env = dict(env, LD_DEBUG="statistics", LD_DEBUG_OUTPUT=os.path.join(loader_dir, name))
                pid_box = {}

                def probe(pid, box=pid_box):
                    box["pid"] = pid
                    return probe_everything(pid)

                elapsed, seen = startup.until_first_load(journal, argv, loader_env, probe, timeout=120)
                seen["time"] = elapsed
                seen["loader"] = loader_statistics(os.path.join(loader_dir, name), pid_box["pid"])
                seen["files"] = opened_files(journal, argv, env) if "--files" in sys.argv else None
                runs[name] = seen
        finally:
            shutil.rmtree(loader_dir, ignore_errors=True)

    v, b = runs["velvix"], runs["bare"]
    print(f"first load: velvix {v['time'] * 1000:.0f} ms, bare {b['time'] * 1000:.0f} ms (one run each; "
          f"bench/startup.py gives medians)")
    print(f"UI process: velvix RSS {v['ui']['rss'] / 1024:.1f} MiB USS {v['ui']['uss'] / 1024:.1f} MiB; "
          f"bare RSS {b['ui']['rss'] / 1024:.1f} MiB USS {b['ui']['uss'] / 1024:.1f} MiB")

    print("\n== libraries only velvix maps (KiB resident / private) ==")
    only = {p: m for p, m in v["maps"].items() if p.startswith("/") and p not in b["maps"]}
    groups = collections.defaultdict(list)
    for path, m in only.items():
        groups["the program itself" if path == os.path.realpath(session.VELVIX) else owner(path)].append((path, m))
    for label, items in sorted(groups.items(), key=lambda kv: -sum(m["rss"] for _, m in kv[1])):
        rss, uss = sum(m["rss"] for _, m in items), sum(m["uss"] for _, m in items)
        print(f"{label}: {len(items)} files, {rss} / {uss}")
        for path, m in sorted(items, key=lambda i: -i[1]["rss"]):
            print(f"    {m['rss']:6d} / {m['uss']:6d}  {path}")

    print("\n== more of what both map (KiB resident / private, velvix minus bare) ==")
    both = [(p, v["maps"][p]["rss"] - b["maps"][p]["rss"], v["maps"][p]["uss"] - b["maps"][p]["uss"])
            for p in v["maps"] if p in b["maps"]]
    for path, drss, duss in sorted(both, key=lambda t: -abs(t[1]))[:12]:
        if abs(drss) >= 64 or abs(duss) >= 64:
            print(f"    {drss:+6d} / {duss:+6d}  {path}")

    print("\n== dynamic loader (UI process) ==")
    for name in ("velvix", "bare"):
        for line in runs[name]["loader"]:
            print(f"{name:7s} {line}")

    print("\n== threads at the first load (CPU seconds until then) ==")
    for name in ("velvix", "bare"):
        counts = collections.Counter(t for t, _ in runs[name]["threads"])
        cpu = collections.defaultdict(float)
        for t, s in runs[name]["threads"]:
            cpu[t] += s
        listed = ", ".join(f"{t}{'×' + str(n) if n > 1 else ''} {cpu[t]:.2f}" for t, n in sorted(counts.items()))
        print(f"{name:7s} {len(runs[name]['threads'])} threads: {listed}")
    extra = collections.Counter(t for t, _ in v["threads"]) - collections.Counter(t for t, _ in b["threads"])
    print(f"velvix only: {', '.join(f'{t}×{n}' for t, n in sorted(extra.items())) or 'none'}")

    print("\n== session bus connections of the UI process ==")
    print(f"velvix {v['bus']}, bare {b['bus']}")

    print("\n== files opened by the UI process until the first load (strace) ==")
    if v["files"] is None:
        print("not asked for (--files), or strace is not installed")
    else:
        vf, bf = collections.Counter(v["files"]), collections.Counter(b["files"])
        print(f"velvix {len(v['files'])} opens, bare {len(b['files'])}")
        for path, n in sorted((vf - bf).items()):
            print(f"    {n:3d}  {path}")


if __name__ == "__main__":
    main()
