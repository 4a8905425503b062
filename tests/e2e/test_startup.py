"""Start-up of the real program against the demo workspace."""

import subprocess
import unittest

from harness import DemoServer, PortListener, Program, WindowManager, take_demo_port, wait_for

USER_AGENT = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "VelvixDesktop/0.1.6")


def centre_colour(window):
    """The colour at the middle of X window `window`, as RRGGBB, or None while it cannot be read."""
    r = subprocess.run(["import", "-window", str(window), "-gravity", "center", "-crop", "1x1+0+0", "+repage",
                        "-format", "%[hex:u.p{0,0}]", "info:"], capture_output=True, text=True)
    return r.stdout.strip().upper()[:6] or None


class FirstLook(unittest.TestCase):
    def test_main_window_is_dark_before_the_page_arrives(self):
        # The window's content is the configured near-black from its first frame, not the theme's
        # light grey while the engine waits for a page that does not come.
        self.addCleanup(take_demo_port().close)
        stalled = PortListener(hold=True)
        self.addCleanup(stalled.stop)
        program = Program()
        self.addCleanup(program.stop)
        window = program.window("Velvix")
        wait_for(lambda: stalled.times, what="the page's request")
        seen = []

        def dark():
            seen.append(centre_colour(window))
            return seen[-1] == "0A0A0A"
        try:
            wait_for(dark, what="the content area to be #0a0a0a")
        except AssertionError:
            self.fail(f"the content area showed #{seen[-1]}, not #0a0a0a, with the page still on its way")
        # Before that, nothing but a window not drawn at all (black) may have been seen.
        shown = [c for c in seen if c and c not in ("0A0A0A", "000000")]
        self.assertEqual(shown, [], "the content area showed other colours first")


class Startup(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)

    def start(self, **env):
        program = Program(extra_env=env)
        self.addCleanup(program.stop)
        return program

    def test_main_window_opens_the_dashboard(self):
        program = self.start()
        line = program.wait_line("[velvix-desktop] main window url = ")
        self.assertEqual(line, "[velvix-desktop] main window url = http://localhost:3000/api/go/dashboard")
        load = wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")[0]
        self.assertEqual(load["userAgent"], USER_AGENT)
        self.assertEqual((load["innerWidth"], load["innerHeight"]), (1440, 900))
        requests = self.server.requests_of("/api/go/dashboard")
        self.assertEqual(len(requests), 1)
        self.assertEqual(requests[0]["user_agent"], USER_AGENT)
        self.assertEqual(len(program.windows("Velvix")), 1)
        # Nothing but the diagnostic lines reaches stderr.
        for l in program.lines():
            self.assertTrue(l.startswith("[velvix-desktop] "), l)

    def test_app_url_override_does_not_apply_to_the_first_page(self):
        other = DemoServer(port=0)
        self.addCleanup(other.stop)
        program = self.start(VELVIX_APP_URL=other.base)
        program.wait_line("[velvix-desktop] main window url = http://localhost:3000/api/go/dashboard")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        self.assertEqual(other.log(), [])

    def test_closing_the_last_window_ends_with_status_zero(self):
        wm = WindowManager()
        self.addCleanup(wm.stop)
        program = self.start()
        window = program.window("Velvix")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        subprocess.run(["wmctrl", "-i", "-c", hex(window)], check=True)
        self.assertEqual(program.wait_exit(30), 0)

    def test_without_a_session_bus_it_runs_on_without_a_tray_icon(self):
        # A container or `sudo`: no session bus. The tray icon cannot exist; everything else works.
        program = self.start(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        line = program.wait_line("[velvix-desktop] running without a tray icon: ")
        self.assertTrue(line.startswith("[velvix-desktop] running without a tray icon: no session bus ("), line)
        self.assertIsNone(program.proc.poll())
        self.assertEqual(sum("tray" in l for l in program.lines()), 1)
        for l in program.lines():
            self.assertTrue(l.startswith("[velvix-desktop] "), l)

    def test_runs_on_for_a_minute(self):
        # The test build's sanitizers once ended the program on their own some seconds after start.
        program = self.start()
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        with self.assertRaises(subprocess.TimeoutExpired):
            program.wait_exit(60)
        self.assertIsNone(program.proc.poll())
        for l in program.lines():
            self.assertTrue(l.startswith("[velvix-desktop] "), l)


if __name__ == "__main__":
    unittest.main()
