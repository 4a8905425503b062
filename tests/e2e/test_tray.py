"""The tray icon, seen by a tray host over D-Bus."""

import subprocess
import unittest

import dbus

from harness import DemoServer, Program, WindowManager, key, user_time, wait_for, xdotool

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class Tray(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)
        self.host = subprocess.Popen(["/usr/bin/python3", "tray_host.py"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.host.wait)
        self.addCleanup(self.host.terminate)
        self.assertEqual(self.host.stdout.readline().strip(), "ready")
        self.program = Program(extra_env={"VELVIX_APP_URL": self.server.base})
        self.addCleanup(self.program.stop)
        self.main = self.program.window("Velvix")
        service = self.host.stdout.readline().strip()
        self.bus = dbus.SessionBus()
        self.item = self.bus.get_object(service, "/StatusNotifierItem")
        props = self.item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
        self.props = props
        self.menu = self.bus.get_object(service, str(props["Menu"]))

    def entries(self):
        _, layout = self.menu.GetLayout(0, -1, [], dbus_interface=MENU)
        out = []
        for ident, props, _ in layout[2]:
            out.append((int(ident), "---" if props.get("type") == "separator" else str(props.get("label"))))
        return out

    def choose(self, label):
        ident = next(i for i, l in self.entries() if l == label)
        self.menu.Event(ident, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), dbus_interface=MENU)

    def visible(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.proc.pid),
                            "--name", "^Velvix$"], capture_output=True, text=True)
        return str(self.main) in r.stdout.split()

    def test_item_tooltip_and_menu(self):
        self.assertEqual(str(self.props["Id"]), "velvix-tray")
        self.assertEqual(str(self.props["Title"]), "Velvix")  # what KDE lists the entry by
        self.assertEqual(str(self.props["ToolTip"][2]), "Velvix \u2014 AI Workspace")
        self.assertFalse(bool(self.props["ItemIsMenu"]))
        width, height, pixels = self.props["IconPixmap"][0]
        self.assertEqual((int(width), int(height), len(pixels)), (32, 32, 4096))
        self.assertEqual([l for _, l in self.entries()],
                         ["Open Velvix", "---", "Dashboard", "My Issues", "Notifications", "---", "Quit Velvix"])

    def test_activate_shows_the_main_window_and_notifications_opens_the_inbox(self):
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        xdotool("windowminimize", "--sync", self.main)
        wait_for(lambda: not self.visible(), 10, "main window minimised")
        before = user_time(self.main)
        self.item.Activate(10, 10, dbus_interface=ITEM)  # the left-button release
        wait_for(self.visible, 10, "main window shown")
        # Presented with a user action's time (the call has none: the X server's current time), so
        # a window manager gives it the focus instead of flagging it.
        wait_for(lambda: user_time(self.main) > before, 10, "a newer user time")
        self.choose("Notifications")
        wait_for(lambda: self.server.requests_of("/api/go/inbox"), what="inbox requested")

    def test_quit_ends_the_program_with_status_zero(self):
        key(self.main, "ctrl+comma")
        self.program.window("Velvix Settings")  # quitting does not wait for the settings window
        self.choose("Quit Velvix")
        self.assertEqual(self.program.wait_exit(30), 0)


if __name__ == "__main__":
    unittest.main()
