"""Menus and a tray icon that the demo page builds through the bridge (demo/site/menus.js): a context
menu on the page heading, and a tray icon from the settings page, seen by a tray host over D-Bus."""

import select
import subprocess
import unittest

import dbus

from harness import DemoServer, Program, WindowManager, activate, click, key, page_origin, wait_for, xdotool

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def next_line(proc, what, timeout=30):
    """The next line the stand-in tray host prints (it prints one per registered item)."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        raise AssertionError(f"no {what} within {timeout} s")
    return proc.stdout.readline().strip()


def reports_of(server, kind, since=0):
    return [r for r in server.reports()[since:] if r.get("kind") == kind]


class Menus(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)

    def start(self):
        self.program = Program(extra_env={"VELVIX_APP_URL": self.server.base})
        self.addCleanup(self.program.stop)
        return self.program.window("Velvix")

    def visible_windows(self):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.proc.pid), ""],
                           capture_output=True, text=True)
        return set(r.stdout.split())

    def ready(self, rect):
        """The page's menus-ready report that names `rect`."""
        r = wait_for(lambda: [x for x in reports_of(self.server, "menus-ready") if rect in x["rects"]],
                     what=f"menus-ready report with {rect}")
        return r[-1]["rects"][rect]

    def test_a_context_menu_pops_up_on_right_click_and_its_choices_reach_the_page(self):
        main = self.start()
        target = self.ready("menus-target")
        origin = page_origin(self.server, main, "dashboard")
        for keys, chosen in ((["Down", "Return"], "copy-link"), (["Up", "Return"], "menu_quit")):
            before = len(self.server.reports())
            shown = self.visible_windows()
            click(self.server, origin, target, button=3, wait=False)
            # The menu is a window of its own while it is open.
            wait_for(lambda: self.visible_windows() - shown, 10, "context menu window")
            for k in keys:
                xdotool("key", k)
            choice = wait_for(lambda: reports_of(self.server, "menu-choice", before), what=f"choice {chosen}")
            self.assertEqual(choice[0]["id"], chosen)
        # A page item with the id of the program's Quit item is the page's alone.
        self.assertIsNone(self.program.proc.poll())
        self.assertTrue(self.program.windows("Velvix"))

    def test_a_page_tray_icon_appears_beside_the_programs_and_reports_to_the_page(self):
        host = subprocess.Popen(["/usr/bin/python3", "tray_host.py"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(host.stdout.close)
        self.addCleanup(host.wait)
        self.addCleanup(host.terminate)
        self.assertEqual(host.stdout.readline().strip(), "ready")
        main = self.start()
        program_service = next_line(host, "program tray registration")
        bus = dbus.SessionBus()
        owner = bus.get_name_owner(program_service)

        key(main, "ctrl+comma")
        settings = self.program.window("Velvix Settings")
        switch = self.ready("tray-switch")
        # On top and focused first: the pointer report that gives the page's origin must come from
        # the settings page, not from the main window beneath a settings window still being placed.
        activate(settings)
        origin = page_origin(self.server, settings, "settings")
        click(self.server, origin, switch, wait=False)

        # The page's icon registers by its object path, on the program's connection.
        path = next_line(host, "page tray registration")
        self.assertTrue(path.startswith("/StatusNotifierItem/"), path)
        item = bus.get_object(owner, path)
        props = item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
        self.assertEqual(str(props["Id"]), "page-tray:demo-page-tray")
        self.assertEqual(str(props["Title"]), "Velvix demo")
        self.assertEqual(str(props["ToolTip"][2]), "Velvix demo \u2014 a page's tray icon")
        width, height, pixels = props["IconPixmap"][0]
        self.assertEqual((int(width), int(height), len(pixels)), (32, 32, 4096))
        menu = bus.get_object(owner, str(props["Menu"]))
        _, layout = menu.GetLayout(0, -1, [], dbus_interface=MENU)
        entries = [(int(i), "---" if p.get("type") == "separator" else str(p.get("label"))) for i, p, _ in layout[2]]
        self.assertEqual([l for _, l in entries], ["Open the dashboard", "---", "Hide this icon"])

        before = len(self.server.reports())
        item.Activate(3, 4, dbus_interface=ITEM)
        event = wait_for(lambda: reports_of(self.server, "tray-event", before), what="tray click report")
        self.assertEqual((event[0]["type"], event[0]["button"]), ("click", "left"))

        # The program's own icon is untouched.
        program_item = bus.get_object(program_service, "/StatusNotifierItem")
        self.assertEqual(str(program_item.Get(ITEM, "Id", dbus_interface=dbus.PROPERTIES_IFACE)), "velvix-tray")

        # Its menu reaches the page, which takes the icon away.
        hide = next(i for i, l in entries if l == "Hide this icon")
        menu.Event(hide, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
        choice = wait_for(lambda: reports_of(self.server, "menu-choice", before), what="tray menu choice")
        self.assertEqual(choice[0]["id"], "hide-tray")

        def gone():
            try:
                item.Get(ITEM, "Id", dbus_interface=dbus.PROPERTIES_IFACE)
                return False
            except dbus.DBusException:
                return True
        wait_for(gone, 10, "page tray icon taken away")
        self.assertIsNone(self.program.proc.poll())


if __name__ == "__main__":
    unittest.main()
