"""Window state and the key-value store across runs of the real program."""

import json
import os
import shutil
import signal
import subprocess
import unittest
import urllib.request

from harness import DemoServer, Program, WindowManager, activate, key, wait_for, xdotool

IDENTIFIER = "ai.korvane.velvix"


def state_path(home):
    return os.path.join(home, "config", IDENTIFIER, ".window-state.json")


def read_json(path):
    with open(path) as f:
        return json.load(f)


def geometry(window):
    """The X window's position and size as xdotool reports them (the client area of the frame)."""
    out = xdotool("getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")) if "X" in values else None


def maximised(window):
    r = subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], capture_output=True, text=True)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in r.stdout and "_NET_WM_STATE_MAXIMIZED_HORZ" in r.stdout


def set_maximised(window, on):
    subprocess.run(["wmctrl", "-i", "-r", str(window), "-b", ("add" if on else "remove") +
                    ",maximized_vert,maximized_horz"], check=True)
    wait_for(lambda: maximised(window) == on, 10, f"maximised {on}")


def managed(window):
    """Whether the window manager has taken the window on (placed and framed it)."""
    r = subprocess.run(["xprop", "-id", str(window), "WM_STATE", "_NET_FRAME_EXTENTS"], capture_output=True, text=True)
    return "Normal" in r.stdout and "_NET_FRAME_EXTENTS(CARDINAL)" in r.stdout


def place(window, x, y, width, height):
    """Moves the frame to (x, y) and makes the client area width × height; waits until it is so."""
    wait_for(lambda: managed(window), 10, "window managed")  # else its first placement could follow ours
    xdotool("windowmove", "--sync", window, x, y)
    xdotool("windowsize", "--sync", window, width, height)
    wait_for(lambda: (g := geometry(window)) and g[2:] == (width, height), 10, "window size")


def shown_windows():
    """The program's mapped X windows, menus included (they share its class)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", IDENTIFIER], capture_output=True, text=True)
    return len(r.stdout.split())


def quit_through_menu(window):
    """The application menu's Exit: F10 opens the first menu, Up wraps round to its last item."""
    activate(window)
    before = shown_windows()
    xdotool("key", "--clearmodifiers", "F10")
    wait_for(lambda: shown_windows() > before, 10, "application menu open")
    xdotool("key", "Up")
    xdotool("key", "Return")


def post_report(server, report):
    request = urllib.request.Request(f"http://127.0.0.1:{server.port}/__report", data=json.dumps(report).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    urllib.request.urlopen(request, timeout=5).close()


class WindowState(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)
        self.home = None
        self.program_env = {}

    def start(self, window=True):
        """The program on this test's home; with the main window once it is there."""
        program = Program(extra_env={"VELVIX_APP_URL": self.server.base, **self.program_env}, home=self.home)
        self.addCleanup(program.stop)
        if self.home is None:  # the home outlives this program: the next start reads it
            self.home = program.home
            program.own_home = False
            self.addCleanup(shutil.rmtree, program.home, True)
        return program, program.window("Velvix") if window else None

    def inner_size_reported(self, width, since):
        """The page's size after its window became `width` wide: the web view fills the content area."""
        report = wait_for(lambda: [r for r in self.server.reports()[since:]
                                   if r["kind"] in ("resize", "load") and r["route"] == "dashboard"
                                   and r["innerWidth"] == width], what=f"page {width} wide")[-1]
        return report["innerWidth"], report["innerHeight"]

    def test_move_resize_maximise_exit_and_start_maximised_again(self):
        program, main = self.start()
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        seen = len(self.server.reports())
        place(main, 200, 150, 1200, 800)
        normal = geometry(main)
        inner = self.inner_size_reported(1200, seen)
        set_maximised(main, True)
        quit_through_menu(main)
        self.assertEqual(program.wait_exit(), 0)

        saved = read_json(state_path(self.home))["main"]
        # The size before it was maximised; the place it had then is where a maximised window returns.
        self.assertEqual((saved["width"], saved["height"]), inner)
        self.assertEqual((saved["prev_x"], saved["prev_y"]), (200, 150))
        self.assertTrue(saved["maximized"])
        self.assertEqual(list(saved), ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                                       "decorated", "fullscreen"])

        program, main = self.start()
        wait_for(lambda: maximised(main), 10, "maximised at start")
        set_maximised(main, False)
        wait_for(lambda: geometry(main) == normal, 10, f"back to {normal}, at {geometry(main)}")
        program.stop()  # SIGTERM: the orderly exit too
        self.assertEqual(program.proc.returncode, 0)
        saved = read_json(state_path(self.home))["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"], saved["maximized"]),
                         (200, 150) + inner + (False,))

    def test_sigterm_saves_and_a_minimised_window_keeps_its_normal_place(self):
        program, main = self.start()
        place(main, 300, 200, 1100, 800)
        xdotool("windowminimize", "--sync", main)
        program.proc.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait_exit(), 0)
        saved = read_json(state_path(self.home))["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"]), (300, 200, 1100))

    def test_a_file_with_a_record_missing_width_is_ignored_and_rewritten(self):
        self.home = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"velvix-e2e-state-{os.getpid()}")
        os.makedirs(os.path.dirname(state_path(self.home)))
        self.addCleanup(shutil.rmtree, self.home, True)
        record = {"width": 900, "height": 600, "x": 10, "y": 10, "prev_x": 0, "prev_y": 0, "maximized": True,
                  "visible": True, "decorated": True, "fullscreen": False}
        broken = dict(record)
        del broken["width"]
        with open(state_path(self.home), "w") as f:
            json.dump({"main": broken, "settings": record}, f)

        program, main = self.start()
        self.assertEqual(self.inner_size_reported(1440, 0)[0], 1440)  # the configured width
        self.assertFalse(maximised(main))
        quit_through_menu(main)
        self.assertEqual(program.wait_exit(), 0)
        saved = read_json(state_path(self.home))
        self.assertEqual(list(saved), ["main"])
        self.assertEqual(saved["main"]["width"], 1440)
        self.assertFalse(saved["main"]["maximized"])

    def large_display(self):
        """The rest of the test on a display of its own, 3840×2160, with its own window manager: at
        scale 2 the main window's smallest size (1024×700 logical) needs more than the suite's
        1920×1080, and a window manager fits a window that does not fit the screen into it."""
        number = next(n for n in range(150, 250) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "3840x2160x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), 30, "Xvfb")
        self.wm.stop()
        saved = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = f":{number}"
        self.addCleanup(os.environ.__setitem__, "DISPLAY", saved)
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)

    def test_a_scaled_desktop_stores_physical_pixels(self):
        # GDK_SCALE=2: X11 and the file count physical pixels, the page counts logical ones.
        self.large_display()
        self.program_env = {"GDK_SCALE": "2"}
        program, main = self.start()
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        seen = len(self.server.reports())
        place(main, 100, 80, 2400, 1600)
        logical = self.inner_size_reported(1200, seen)
        program.stop()
        saved = read_json(state_path(self.home))["main"]
        self.assertEqual((saved["width"], saved["height"]), (2 * logical[0], 2 * logical[1]))

        seen = len(self.server.reports())
        program, main = self.start()
        report = wait_for(lambda: [r for r in self.server.reports()[seen:] if r["kind"] == "load"], what="load")[0]
        self.assertEqual((report["innerWidth"], report["innerHeight"], report["devicePixelRatio"]), logical + (2,))

    def test_a_main_window_saved_hidden_stays_hidden_only_with_a_tray_host(self):
        self.home = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"velvix-e2e-hidden-{os.getpid()}")
        os.makedirs(os.path.dirname(state_path(self.home)))
        self.addCleanup(shutil.rmtree, self.home, True)
        record = {"width": 1200, "height": 800, "x": 100, "y": 100, "prev_x": 0, "prev_y": 0, "maximized": False,
                  "visible": False, "decorated": True, "fullscreen": False}
        def write_hidden():
            with open(state_path(self.home), "w") as f:
                json.dump({"main": record}, f)

        def shown(program):
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.proc.pid), "--name",
                                "^Velvix$"], capture_output=True, text=True)
            return bool(r.stdout.split())

        # No tray host on this session bus: nothing could bring a hidden window back, so it is shown.
        write_hidden()
        program, main = self.start()
        wait_for(lambda: shown(program), 10, "main window shown")
        program.stop()

        # With one, the window stays hidden and the tray icon is the way back.
        host = subprocess.Popen(["/usr/bin/python3", "tray_host.py"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(host.wait)
        self.addCleanup(host.terminate)
        self.assertEqual(host.stdout.readline().strip(), "ready")
        seen = len(self.server.loads_of("dashboard"))
        write_hidden()  # the run before saved the window as it was: shown
        program, _ = self.start(window=False)
        self.assertTrue(host.stdout.readline().strip())  # the tray icon registered
        wait_for(lambda: len(self.server.loads_of("dashboard")) > seen, what="dashboard loaded in the hidden window")
        self.assertFalse(shown(program))

    def test_the_settings_window_comes_back_where_it_was_closed(self):
        program, main = self.start()
        key(main, "ctrl+comma")
        settings = program.window("Velvix Settings")
        place(settings, 420, 260, 900, 650)
        where = geometry(settings)
        subprocess.run(["wmctrl", "-i", "-c", str(settings)], check=True)  # the title bar's close
        wait_for(lambda: not program.windows("Velvix Settings"), 10, "settings window closed")

        key(main, "ctrl+comma")
        settings = program.window("Velvix Settings")
        wait_for(lambda: geometry(settings) == where, 10, f"settings window back at {where}, at {geometry(settings)}")


class Store(unittest.TestCase):
    """The demo settings page keeps its "Compact layout" preference in desktop.json."""

    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)
        # The dashboard in the main window runs the steps a test posts (demo/site/services.js).
        post_report(self.server, {"kind": "services-drive"})

    def reports(self, kind, since=0):
        return [r for r in self.server.reports()[since:] if r["kind"] == kind]

    def step(self, ident, cmd, args):
        post_report(self.server, {"kind": "services-step", "id": ident, "do": "invoke", "cmd": cmd, "args": args,
                                  "origin": self.server.base})
        done = wait_for(lambda: [r for r in self.reports("services-done") if r["step"] == ident], what=ident)[0]
        self.assertTrue(done["result"]["ok"], done)
        return done["result"]["value"]

    def open_settings(self, program, main):
        seen = len(self.server.reports())
        key(main, "ctrl+comma")
        program.window("Velvix Settings")
        return wait_for(lambda: self.reports("store-ready", seen), what="settings page store-ready")[0]

    def test_values_are_saved_read_back_and_announced_to_the_other_window(self):
        program = Program(extra_env={"VELVIX_APP_URL": self.server.base})
        self.addCleanup(program.stop)
        home = program.home
        main = program.window("Velvix")
        wait_for(lambda: self.reports("services-ready"), what="dashboard ready for steps")

        ready = self.open_settings(program, main)
        self.assertEqual(ready["title"], "Velvix Settings")
        self.assertEqual(ready["entries"], {"compactLayout": False, "accent": "violet"})
        self.assertFalse(ready["compact"])
        store_file = os.path.join(home, "data", IDENTIFIER, "desktop.json")
        self.assertFalse(os.path.exists(store_file))

        # The main window's page opens the same store (the same id) and changes it.
        self.assertEqual(self.step("load", "plugin:store|load", {"path": "desktop.json"}), ready["rid"])
        self.step("set", "plugin:store|set", {"rid": ready["rid"], "key": "compactLayout", "value": True})
        change = wait_for(lambda: self.reports("store-change"), what="change in the settings window")[0]
        self.assertEqual(change["title"], "Velvix Settings")
        self.assertEqual(change["payload"], {"path": store_file, "resourceId": ready["rid"], "key": "compactLayout",
                                             "value": True, "exists": True})

        # Auto-saved after its quiet period, in the file format.
        wait_for(lambda: os.path.exists(store_file), 10, "store file")
        with open(store_file) as f:
            self.assertEqual(f.read(), '{\n  "accent": "violet",\n  "compactLayout": true\n}')
        self.assertEqual(os.stat(store_file).st_mode & 0o777, 0o600)

        quit_through_menu(main)
        self.assertEqual(program.wait_exit(), 0)

        again = Program(extra_env={"VELVIX_APP_URL": self.server.base}, home=home)
        self.addCleanup(shutil.rmtree, home, True)
        self.addCleanup(again.stop)
        ready = self.open_settings(again, again.window("Velvix"))
        self.assertEqual(ready["entries"], {"compactLayout": True, "accent": "violet"})
        self.assertTrue(ready["compact"])

    def test_closing_the_windows_one_by_one_saves_every_open_store(self):
        """Stores outlive the window that loaded them and are all saved when the last window closes."""
        program = Program(extra_env={"VELVIX_APP_URL": self.server.base})
        self.addCleanup(program.stop)
        data = os.path.join(program.home, "data", IDENTIFIER)
        main = program.window("Velvix")
        wait_for(lambda: self.reports("services-ready"), what="dashboard ready for steps")
        # The application's data folder is private from the start (the web engine keeps its own
        # folder inside it).
        self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)
        self.assertTrue(os.path.isdir(os.path.join(data, "webkit")))

        ready = self.open_settings(program, main)
        self.assertEqual(self.step("load", "plugin:store|load", {"path": "desktop.json"}), ready["rid"])
        never = self.step("never", "plugin:store|load", {"path": "never-saved.json"})
        gone = self.step("gone", "plugin:store|load", {"path": "gone.json", "options": {"autoSave": False}})
        self.step("set-gone", "plugin:store|set", {"rid": gone, "key": "k", "value": "v"})
        self.step("save-gone", "plugin:store|save", {"rid": gone})
        os.remove(os.path.join(data, "gone.json"))  # deleted meanwhile

        settings = program.window("Velvix Settings")
        subprocess.run(["wmctrl", "-i", "-c", str(settings)], check=True)
        wait_for(lambda: not program.windows("Velvix Settings"), 10, "settings window closed")
        # The main page's id of the store the settings page loaded first is still valid.
        self.step("set-shared", "plugin:store|set", {"rid": ready["rid"], "key": "accent", "value": "amber"})
        self.assertEqual(self.step("get-never", "plugin:store|length", {"rid": never}), 0)

        subprocess.run(["wmctrl", "-i", "-c", str(main)], check=True)
        self.assertEqual(program.wait_exit(), 0)
        self.assertEqual(read_json(os.path.join(data, "never-saved.json")), {})
        self.assertEqual(read_json(os.path.join(data, "gone.json")), {"k": "v"})
        self.assertEqual(read_json(os.path.join(data, "desktop.json"))["accent"], "amber")


if __name__ == "__main__":
    unittest.main()
