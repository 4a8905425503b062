"""The built-in page for a workspace that cannot be reached, watched from outside: the program starts
with nothing on the demo port, shows its own page (screenshot in the test's output folder, its text
read through the page itself: select all, copy, read the clipboard), and loads the dashboard by
itself once the demo workspace is there; Ctrl+R on the built-in page tries again at once."""

import os
import subprocess
import tempfile
import time
import unittest

from harness import DemoServer, PortListener, Program, WindowManager, deselect, key, page_text, take_demo_port, wait_for

ADDRESS = "http://localhost:3000/api/go/dashboard"
OUT_DIR = os.environ.get("VELVIX_E2E_OUT") or tempfile.gettempdir()


def centre_colours(window):
    """How many colours the middle quarter of X window `window` shows (1 for a plain background)."""
    r = subprocess.run(["import", "-window", str(window), "-gravity", "center", "-crop", "50%x50%+0+0", "+repage",
                        "-format", "%k", "info:"], capture_output=True, text=True)
    try:
        return int(r.stdout.strip() or 0)
    except ValueError:
        return 0


class Offline(unittest.TestCase):
    def setUp(self):
        # The demo port stays ours, and silent, until the test starts the workspace itself.
        self.port_lock = take_demo_port()
        self.addCleanup(self.port_lock.close)
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)

    def start_program(self):
        self.program = Program()
        self.addCleanup(self.program.stop)
        self.main = self.program.window("Velvix")

    def built_in_page_text(self):
        def shown():
            text = page_text(self.main)
            return text if "Can't reach the workspace" in text else None
        return wait_for(shown, 60, "the built-in page", interval=0.5)

    def start_workspace(self):
        self.server = DemoServer(lock=self.port_lock)
        self.addCleanup(self.server.stop)

    def test_built_in_page_then_the_dashboard_by_itself(self):
        self.start_program()
        text = self.built_in_page_text()
        self.assertIn("The workspace's server did not answer.", text)
        self.assertIn(ADDRESS, text)
        self.assertIn("Try again", text)
        # The text is there before it is painted: wait until the window's middle shows more than its
        # plain background.
        wait_for(lambda: centre_colours(self.main) > 10, 30, "the built-in page painted", interval=0.2)
        deselect(self.main)
        os.makedirs(OUT_DIR, exist_ok=True)
        shot = os.path.join(OUT_DIR, "offline-page.png")
        subprocess.run(["import", "-window", "root", shot], check=True)
        self.assertGreater(os.path.getsize(shot), 0)
        # The workspace comes up: the next quiet retry (at most a minute away) loads the dashboard.
        self.start_workspace()
        wait_for(lambda: self.server.loads_of("dashboard"), 75, "the dashboard, loaded by itself")
        # The built-in page is gone. (A copy reaches the clipboard a moment after the keys: a read
        # right after the page changed can still hold the previous page's text.)
        wait_for(lambda: "Can't reach the workspace" not in page_text(self.main), 30, "the built-in page gone",
                 interval=0.5)

    def test_ctrl_r_on_the_built_in_page_tries_again_at_once(self):
        listener = PortListener()
        self.addCleanup(listener.stop)
        self.start_program()
        self.built_in_page_text()
        # Wait for a quiet retry to fail: the next one is at least 10 s away from then.
        seen = len(listener.times)
        wait_for(lambda: len(listener.times) > seen, 30, "a quiet retry")
        last_attempt = listener.times[-1]
        listener.stop()
        self.start_workspace()
        key(self.main, "ctrl+r")
        wait_for(lambda: self.server.loads_of("dashboard"), 30, "the dashboard after Ctrl+R")
        loaded = time.monotonic()
        # Loaded before the schedule would have tried again: it was Ctrl+R that did.
        self.assertLess(loaded - last_attempt, 10.0)
