"""The application menu's accelerators, the global shortcut and the tray, driven from outside."""

import subprocess
import unittest

from harness import DemoServer, Program, WindowManager, activate, key, user_time, wait_for, xdotool


class Shell(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)
        # Navigation goes to the workspace origin; point it at the demo workspace.
        self.program = Program(extra_env={"VELVIX_APP_URL": self.server.base})
        self.addCleanup(self.program.stop)
        self.main = self.program.window("Velvix")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")

    def requested(self, route):
        return len(self.server.requests_of(f"/api/go/{route}"))

    def test_navigation_and_reload_accelerators(self):
        for chord, route in [("ctrl+2", "my-issues"), ("ctrl+3", "inbox"), ("ctrl+n", "new-issue"),
                             ("ctrl+1", "dashboard")]:
            before = self.requested(route)
            key(self.main, chord)
            wait_for(lambda: self.requested(route) > before, what=f"{chord} → {route}")
        for chord in ["ctrl+r", "ctrl+shift+r"]:
            before = self.requested("dashboard")
            key(self.main, chord)
            wait_for(lambda: self.requested("dashboard") > before, what=f"{chord} reloads")

    def test_zoom_accelerators_change_the_page_zoom(self):
        def width_after(chord):
            count = len(self.server.reports())
            key(self.main, chord)
            report = wait_for(lambda: [r for r in self.server.reports()[count:] if r["kind"] == "resize"],
                              what=f"resize after {chord}")[-1]
            return report["innerWidth"]

        self.assertIn(width_after("ctrl+equal"), (1309, 1310))  # 1440 / 1.1
        self.assertEqual(width_after("ctrl+minus"), 1440)
        self.assertEqual(width_after("ctrl+minus"), 1600)        # 1440 / 0.9
        self.assertEqual(width_after("ctrl+0"), 1440)

    def test_preferences_opens_the_settings_window_once(self):
        key(self.main, "ctrl+comma")
        settings = self.program.window("Velvix Settings")
        wait_for(lambda: self.server.loads_of("settings"), what="settings load report")
        key(self.main, "ctrl+comma")
        wait_for(lambda: xdotool("getactivewindow").stdout.strip() == str(settings), 10, "settings focused")
        self.assertEqual(len(self.program.windows("Velvix Settings")), 1)
        self.assertEqual(self.requested("settings"), 1)

    def test_super_shift_p_brings_back_a_minimised_or_hidden_window(self):
        def visible():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.proc.pid),
                                "--name", "^Velvix$"], capture_output=True, text=True)
            return str(self.main) in r.stdout.split()

        xdotool("windowminimize", "--sync", self.main)
        wait_for(lambda: not visible(), 10, "main window minimised")
        before = user_time(self.main)

        # The shortcut is taken once the first page has loaded, which the page's own load report may
        # precede: a press before that reaches nobody, so the user presses again.
        def shown_by_the_shortcut():
            if visible():
                return True
            xdotool("key", "super+shift+p")
            return False
        wait_for(shown_by_the_shortcut, 10, "main window shown again", interval=0.5)
        # Presented with the key press's time, so a window manager gives it the focus.
        self.assertGreater(user_time(self.main), before)
        wait_for(lambda: xdotool("getactivewindow").stdout.strip() == str(self.main), 10, "main window focused")

        key(self.main, "ctrl+h")  # the menu's Hide
        wait_for(lambda: not visible(), 10, "main window hidden")
        xdotool("key", "super+shift+p")
        wait_for(visible, 10, "hidden main window shown again")

    def test_a_second_instance_cannot_take_the_shortcut_and_runs_on(self):
        second = Program(extra_env={"VELVIX_APP_URL": self.server.base})
        self.addCleanup(second.stop)
        second.wait_line("[velvix-desktop] main window url = ")
        line = second.wait_line("[velvix-desktop] failed to register Cmd+Shift+P: ")
        self.assertEqual(line, "[velvix-desktop] failed to register Cmd+Shift+P: HotKey already registered: "
                               "HotKey { mods: Modifiers(SHIFT | SUPER), key: KeyP, id: 570425378 }")
        wait_for(lambda: len(self.server.loads_of("dashboard")) >= 2, what="second dashboard")
        self.assertIsNone(second.proc.poll())
        self.assertEqual(sum("failed to register" in l for l in second.lines()), 1)
        self.assertFalse(any("failed to register" in l for l in self.program.lines()))

    def test_hide_minimises_while_nothing_could_bring_the_window_back(self):
        # The second instance cannot take the shortcut (the first holds it), and without a tray host
        # nobody shows its tray icon: hiding would strand it, so Hide minimises. Once a tray host
        # appears, Hide hides again.
        def wm_state(window):
            out = subprocess.run(["xprop", "-id", str(window), "WM_STATE"], capture_output=True, text=True).stdout
            return next((s for s in ("Iconic", "Normal") if f"window state: {s}" in out), "Withdrawn")

        second = Program(extra_env={"VELVIX_APP_URL": self.server.base})
        self.addCleanup(second.stop)
        second.wait_line("[velvix-desktop] failed to register Cmd+Shift+P: ")
        window = second.window("Velvix")
        wait_for(lambda: len(self.server.loads_of("dashboard")) >= 2, what="second dashboard")
        key(window, "ctrl+h")
        wait_for(lambda: wm_state(window) == "Iconic", 10, "second window minimised")

        host = subprocess.Popen(["/usr/bin/python3", "tray_host.py"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(host.wait)
        self.addCleanup(host.terminate)
        self.assertEqual(host.stdout.readline().strip(), "ready")
        activate(window)
        key(window, "ctrl+h")
        wait_for(lambda: wm_state(window) == "Withdrawn", 10, "second window hidden")


if __name__ == "__main__":
    unittest.main()
