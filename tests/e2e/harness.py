"""End-to-end harness: runs the real velvix-desktop binary against the demo workspace and watches
it from outside (the demo server's request log and page reports, X11 windows, stderr, exit status).

Tests run under an X server and a session bus of their own (CTest wraps them in
`xvfb-run -a dbus-run-session`); the harness starts a window manager when a test needs one.

Environment (set by CTest): VELVIX_BIN (the program), VELVIX_SOURCE_DIR (the repository).
"""

import fcntl
import glob
import json
import os
import pwd
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest
import time
import urllib.request

SOURCE_DIR = os.environ.get("VELVIX_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
BIN = os.environ.get("VELVIX_BIN", "")
WORKSPACE_PORT = 3000  # the development front end of the test build


def wait_for(predicate, timeout=30.0, what="condition", interval=0.05):
    """Polls `predicate` until it returns something truthy; fails the test after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def end_process(proc, grace=10):
    """Terminates `proc` if it still runs, killing it when it outlasts `grace` seconds."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class PortListener:
    """Accepts connections on `port` of the loopback and never answers: with `hold`, each stays open
    (the request is never served), otherwise it is closed at once (the server does not answer).
    When each came is noted, so every attempt of the program to load its page is seen."""

    def __init__(self, port=WORKSPACE_PORT, hold=False):
        self.hold = hold
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.times = []
        self.conns = []
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.times.append(time.monotonic())
            if self.hold:
                self.conns.append(conn)
            else:
                conn.close()

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.thread.join(5)
        for conn in self.conns:
            conn.close()


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def take_demo_port(port=WORKSPACE_PORT):
    """Takes the machine-wide lock of the demo port, waits until nothing listens there and returns the
    lock (a file: closing it lets other runs have the port). For a test that needs the port to stay
    silent before it starts the demo workspace itself: hand the lock on with DemoServer(lock=...)."""
    # Runs from other clones on this machine take the fixed port in turn, one test at a time.
    lock = open(os.path.join(tempfile.gettempdir(), f"velvix-demo-port-{port}.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    # Another run on this machine may hold the port for a moment; give it time to finish.
    deadline = time.monotonic() + 90
    while not port_is_free(port):
        if time.monotonic() > deadline:
            lock.close()
            raise RuntimeError(f"port {port} is busy: the end-to-end tests need it for the demo workspace")
        time.sleep(0.2)
    return lock


class DemoServer:
    """The demo workspace on 127.0.0.1:`port` (also reached as localhost). `lock`: the port's lock
    from take_demo_port, when the test holds it already; the server releases it when it stops.
    `sign_in`: "off" (everyone is the demo user, no cookies), "required" (the sign-in page first) or
    "auto" (signed in on the way through, as a single sign-on would). `extra`: more of the server's
    command-line arguments."""

    def __init__(self, port=WORKSPACE_PORT, lock=None, sign_in="off", media_dir=None, extra=()):
        self.lock = lock
        if port and not lock:
            self.lock = take_demo_port(port)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE_DIR, "demo", "server.py"), "--port", str(port),
             "--sign-in", sign_in] + (["--media-dir", media_dir] if media_dir else []) + list(extra),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = self.proc.stderr.readline()
        if "demo workspace on" not in line:
            raise RuntimeError("demo server did not start: " + line)
        self.port = int(line.strip().rsplit(":", 1)[1])
        self.base = f"http://localhost:{self.port}"

    def _get(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=5) as r:
            return json.loads(r.read().decode())

    def log(self):
        return self._get("/__log")

    def reset(self):
        """Forgets the log and the reports so far."""
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}/__reset", data=b"", method="POST")
        urllib.request.urlopen(req, timeout=5).close()

    def reports(self):
        return self._get("/__reports")

    def requests_of(self, path):
        return [e for e in self.log() if e["method"] == "GET" and e["path"] == path]

    def loads_of(self, route):
        return [r for r in self.reports() if r.get("kind") == "load" and r.get("route") == route]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.proc.stderr.close()
        if self.lock:
            self.lock.close()


class WindowManager:
    """openbox on the test's display. A loaded machine can be slow to bring it up, and an openbox that
    quits at once (the display still settling) is started again."""

    def __init__(self):
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = None
        self.starts = 0
        wait_for(self._running, 60, "openbox", interval=0.1)

    def _running(self):
        if self.proc is None or self.proc.poll() is not None:
            if self.starts == 5:
                self.log.seek(0)
                raise AssertionError(f"openbox quit {self.starts} times: {self.log.read()!r}")
            self.starts += 1
            self.proc = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=self.log)
        return subprocess.run(["wmctrl", "-m"], capture_output=True).returncode == 0

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


class Program:
    """One velvix-desktop process with a home of its own; its stderr is kept in a file. `argv` starts
    another copy of the program, or it with arguments (default: VELVIX_BIN alone)."""

    def __init__(self, extra_env=None, home=None, argv=None, drop_env=()):
        if not BIN:
            raise RuntimeError("VELVIX_BIN is not set")
        self.home = home or tempfile.mkdtemp(prefix="velvix-e2e-")
        self.own_home = home is None
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "ASAN_OPTIONS": "detect_leaks=0",
            "G_DEBUG": "fatal-criticals",
            "NO_AT_BRIDGE": "1",  # no accessibility bus in the test session
        })
        env.pop("VELVIX_APP_URL", None)
        for name in drop_env:
            env.pop(name, None)
        env.update(extra_env or {})
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self._stderr = open(self.stderr_path, "w")
        self.proc = subprocess.Popen(argv or [BIN], env=env, stdout=subprocess.DEVNULL, stderr=self._stderr)

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()

    def lines(self):
        return self.stderr().splitlines()

    def wait_line(self, prefix, timeout=60):
        return wait_for(lambda: next((l for l in self.lines() if l.startswith(prefix)), None), timeout,
                        f"stderr line {prefix!r}; stderr so far: {self.stderr()!r}")

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout)

    def windows(self, title):
        """X windows of this process whose title is exactly `title`."""
        r = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name", f"^{title}$"],
                           capture_output=True, text=True)
        return [int(w) for w in r.stdout.split()]

    def window(self, title, timeout=30):
        try:
            return wait_for(lambda: (self.windows(title) or [None])[0], timeout, f"window {title!r}")
        except AssertionError as e:
            status = self.proc.poll()
            state = "still running" if status is None else f"ended with status {status}"
            raise AssertionError(f"{e}; the program is {state}; stderr: {self.stderr()!r}") from None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._stderr.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, check=False)


def activate(window):
    """Raises and focuses `window` (needs a window manager)."""
    xdotool("windowactivate", "--sync", window)
    wait_for(lambda: xdotool("getactivewindow").stdout.strip() == str(window), 10, "active window")


def key(window, chord):
    activate(window)
    xdotool("key", "--clearmodifiers", chord)


CLIPBOARD_READER = """
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
Gtk.init_check()
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "", end="")
"""


def page_text(window):
    """The text of the page in `window`, as the page itself gives it: select all and copy (Ctrl+A,
    Ctrl+C), then read the clipboard as any other X client would. Needs no bridge in the page."""
    key(window, "ctrl+a")
    key(window, "ctrl+c")
    r = subprocess.run(["/usr/bin/python3", "-c", CLIPBOARD_READER], capture_output=True, text=True, timeout=30)
    return r.stdout if r.returncode == 0 else ""


# What WebKit paints a selection with (page_text leaves the page selected).
SELECTION = "rgb(194,218,247)"


def deselect(window):
    """Takes away the selection page_text made, for a picture a person looks at: a click on the
    page's empty bottom-left corner (only for pages with nothing there), then a wait until the
    selection's colour is gone from the window but for a speck (WebKit leaves a <summary>'s marker
    painted as selected)."""
    geometry = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", str(window)).stdout.split())
    xdotool("mousemove", "--window", str(window), "10", str(int(geometry["HEIGHT"]) - 10), "click", "1")

    def selection_gone():
        picture = subprocess.run(["import", "-window", str(window), "png:-"], capture_output=True).stdout
        r = subprocess.run(["convert", "png:-", "-fill", "black", "+opaque", SELECTION, "-format", "%[fx:mean]", "info:"],
                           input=picture, capture_output=True)
        return r.returncode == 0 and float(r.stdout or 1) < 0.001  # the whole page selected: 0.02
    wait_for(selection_gone, 30, "the selection gone", interval=0.2)


def user_time(window):
    """The window's _NET_WM_USER_TIME: the X time of the last user action the window answered (0 when
    it has none). Window managers give the focus only to windows presented with a recent one."""
    out = subprocess.run(["xprop", "-id", str(window), "_NET_WM_USER_TIME"], capture_output=True, text=True).stdout
    value = out.rsplit("=", 1)[-1].strip()
    return int(value) if value.isdigit() else 0


def page_origin(server, window, route=None):
    """Where the page in `window` has its (0, 0) on the screen: the demo page reports it on the first
    pointer move over it (a page reports that once; with `route`, only that page's report counts)."""
    before = len(server.reports())
    g = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", window).stdout.split())
    for step in (300, 310):
        xdotool("mousemove", int(g["X"]) + step, int(g["Y"]) + step)
    r = wait_for(lambda: [x for x in server.reports()[before:]
                          if x.get("kind") == "pointer" and (route is None or x.get("route") == route)],
                 what=f"pointer report{' of ' + route if route else ''}")
    return r[0]["screenLeft"], r[0]["screenTop"]


def click(server, origin, rect, button=1, modifier=None, wait=True):
    """A real click on a rectangle the page reported (page coordinates, `origin` from page_origin),
    with `modifier` held. With `wait`, the page's report of it (a "click", or a "contextmenu" for
    another button)."""
    x = int(origin[0] + rect["x"] + min(rect["width"] / 2, 20))
    y = int(origin[1] + rect["y"] + rect["height"] / 2)
    before = len(server.reports())
    xdotool("mousemove", x, y)
    if modifier:
        xdotool("keydown", modifier)
    xdotool("click", button)
    if modifier:
        xdotool("keyup", modifier)
    if not wait:
        return None
    kind = "click" if button == 1 else "contextmenu"
    return wait_for(lambda: [r for r in server.reports()[before:] if r["kind"] == kind], what=f"{kind} report")[0]


SWAY_CONFIG = """output HEADLESS-1 resolution 1600x1000 position 0 0
focus_on_window_activation focus
default_border normal 2
for_window [title=".*"] floating enable
"""


# A desktop component that hands a program an activation token (a launcher, a notification server,
# the shortcut portal) is a Wayland client the user just used: the compositor gives out a token only
# for an input event it sent to that client (wlroots rejects a token whose serial the client never
# received, and one whose surface lacks the keyboard focus). This one shows a small window; once it
# has the focus, each key the test types into it is answered with a new token on standard output,
# asked for through GTK's launch context (xdg_activation_v1 with the key press's serial and the
# focused surface). It must stay until the token is used: the token dies with its surface.
TOKEN_MAKER = """
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, Gtk
app = Gio.AppInfo.create_from_commandline("true", "velvix-test", Gio.AppInfoCreateFlags.NONE)
def on_key(window, event):
    print(Gdk.Display.get_default().get_app_launch_context().get_startup_notify_id(app, []) or "", flush=True)
    return True
window = Gtk.Window(title="token maker")
window.set_default_size(240, 80)
window.connect("key-press-event", on_key)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""
TOKEN_MAKER_TITLE = "token maker"


class WaylandSession:
    """A headless Wayland compositor (sway with wlroots' headless backend and pixman renderer) for
    one test: `env` points a client at it (GDK's Wayland backend, no X display). Its IPC tells
    which windows are there and which has the focus; `grim` takes screenshots through the
    compositor's screencopy; `wtype` types into the focused window through a virtual keyboard.

    sway refuses to run as root: a root test runs it as the unprivileged user `nobody` (root
    clients still connect to its socket)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velvix-wayland-")
        self.runtime = os.path.join(self.dir, "run")
        os.mkdir(self.runtime, 0o700)
        config = os.path.join(self.dir, "sway.conf")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK")}
        env.update({"XDG_RUNTIME_DIR": self.runtime, "HOME": self.dir, "WLR_BACKENDS": "headless",
                    "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
        argv = ["sway", "--config", config]
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for path in (self.dir, self.runtime, config):
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
            argv = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", *argv]
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        self.display = wait_for(self._socket, 30, "the Wayland socket")
        self.ipc = wait_for(lambda: (glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock")) or [None])[0], 30,
                            "the compositor's IPC socket")
        wait_for(lambda: self.msg("get_outputs"), 30, "the compositor's outputs")
        # A keyboard present from the start, as on a real desktop: clients bind the seat's keyboard
        # when it appears, and keys typed by a virtual keyboard that has just appeared would reach
        # them before that. This one only holds the seat's keyboard (wtype sleeping); the keys of
        # type() come through the same seat keyboard.
        self.keyboard = subprocess.Popen(["wtype", "-s", "86400000"], env=self._client_env(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: any(d.get("type") == "keyboard" for d in self.msg("get_inputs") or []), 30,
                 "the seat's keyboard")

    def _socket(self):
        if self.proc.poll() is not None:
            self.log.seek(0)
            raise AssertionError(f"sway ended with status {self.proc.returncode}: {self.log.read()!r}")
        path = os.path.join(self.runtime, "wayland-1")
        return path if os.path.exists(path) else None

    @property
    def env(self):
        """For a client of this compositor (GDK looks for the socket in XDG_RUNTIME_DIR). The
        program runs as a user would start it, with no WebKit switches: the compositor renders in
        software and the machine has no GPU device, as on a Wayland desktop without GPU
        acceleration."""
        return {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": os.path.basename(self.display),
                "GDK_BACKEND": "wayland"}

    def msg(self, kind, *command):
        r = subprocess.run(["swaymsg", "-s", self.ipc, "-r", "-t", kind, *command], capture_output=True, text=True)
        return json.loads(r.stdout) if r.returncode == 0 and r.stdout.strip() else None

    def windows(self, pid):
        """The windows of process `pid` that are mapped now: [{name, focused, fullscreen, rect, …}]."""
        out = []

        def walk(node):
            if node.get("pid") == pid:
                out.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.msg("get_tree") or {})
        return out

    def window(self, pid, title, timeout=30):
        return wait_for(lambda: next((w for w in self.windows(pid) if w.get("name") == title), None), timeout,
                        f"Wayland window {title!r}")

    def focused(self, pid):
        return next((w["name"] for w in self.windows(pid) if w.get("focused")), None)

    def _client_env(self):
        env = dict(os.environ, WAYLAND_DISPLAY=self.display)
        env.pop("DISPLAY", None)
        return env

    def type(self, *args):
        """wtype with `args` ("-M", "ctrl", "-k", "comma", "-m", "ctrl"): keys to the focused window."""
        subprocess.run(["wtype", *args], env=self._client_env(), check=True, timeout=30)

    def chord(self, *names):
        """Presses the key named last with the modifiers named before it ("ctrl", "shift", "alt",
        "logo") held, in the focused window: chord("ctrl", "comma").

        wtype gives each run a keymap of its own holding just the keys it types, the last of them
        on the keymap's highest keycode; GTK 3's Wayland keymap never looks at that keycode when it
        maps an accelerator's key to keycodes (its loop stops one short), so an accelerator on the
        last key typed would never match. A key that means nothing (VoidSymbol) typed after it
        takes that place."""
        *mods, key = names
        args = [a for m in mods for a in ("-M", m)] + ["-k", key] + [a for m in reversed(mods) for a in ("-m", m)]
        self.type(*args, "-k", "VoidSymbol")

    def focus(self, pid, title):
        """Gives the keyboard focus to the window of process `pid` named `title`, as a click would."""
        self.msg("command", f'[pid={pid} title="^{title}$"] focus')
        wait_for(lambda: self.focused(pid) == title, 10, f"{title!r} focused")

    def activation_token(self):
        """A new, valid xdg-activation token, as a desktop component gets one from the compositor to
        hand to a program it brings forward: the token maker takes the focus and a key typed into it
        is answered with a token. The maker's window stays open until the session stops."""
        maker = getattr(self, "maker", None)
        if maker is None:
            env = self._client_env()
            env.update(self.env)
            self.maker = maker = subprocess.Popen(["/usr/bin/python3", "-c", TOKEN_MAKER], env=env,
                                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.window(maker.pid, TOKEN_MAKER_TITLE)
        self.focus(maker.pid, TOKEN_MAKER_TITLE)
        self.type("-k", "VoidSymbol")
        ready, _, _ = select.select([maker.stdout], [], [], 30)
        token = maker.stdout.readline().strip() if ready else ""
        if not token:
            raise AssertionError("the token maker gave no activation token")
        return token

    def screenshot(self, path):
        subprocess.run(["grim", path], env=self._client_env(), check=True, timeout=30)
        return path

    def stop(self):
        for proc in (getattr(self, "maker", None), getattr(self, "keyboard", None), self.proc):
            end_process(proc)
        if getattr(self, "maker", None):
            self.maker.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def colours(path, crop=None):
    """How many colours the picture at `path` (or its `crop`, "WxH+X+Y") has: a blank or
    single-colour window has one or two, a painted page hundreds."""
    argv = ["convert", path] + (["-crop", crop, "+repage"] if crop else []) + ["-format", "%k", "info:"]
    return int(subprocess.run(argv, capture_output=True, text=True, check=True).stdout.strip())


class WorkspaceTestCase(unittest.TestCase):
    """A test of the real program on a home of its own, with a window manager: `serve` starts the
    demo workspace, `start` the program pointed at it; `wait_report` waits for a page's report."""

    def setUp(self):
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)
        self.home = tempfile.mkdtemp(prefix="velvix-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def serve(self, **options):
        self.server = DemoServer(**options)
        self.addCleanup(self.server.stop)

    def start(self, **env):
        # Navigation goes to the workspace origin: the demo workspace's.
        program = Program(home=self.home, extra_env={"VELVIX_APP_URL": self.server.base, **env})
        self.addCleanup(program.stop)
        return program

    def reports(self, kind, since=0):
        return [r for r in self.server.reports()[since:] if r.get("kind") == kind]

    def wait_report(self, kind, since=0, what=None, timeout=60, **match):
        def found():
            return next((r for r in self.reports(kind, since) if all(r.get(k) == v for k, v in match.items())), None)
        return wait_for(found, timeout, what or f"a {kind} report {match}")
