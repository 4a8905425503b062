"""The real program in a Wayland session (a headless sway, GDK's Wayland backend, no X display):
the dashboard painted, the menu's accelerators, the settings window, the store and the bridge,
notifications, the tray, window state, the global shortcut through Debian's xdg-desktop-portal
front end with a test back end for org.freedesktop.impl.portal.GlobalShortcuts (portal_backend.py),
and windows brought forward with the activation token a desktop component hands over, the focus
read from the compositor's own tree."""

import itertools
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.request

import dbus

from harness import DemoServer, Program, WaylandSession, colours, wait_for
from test_services import NotificationStandIn

WORKSPACE = "http://localhost:3000"
IDENTIFIER = "ai.korvane.velvix"
PORTAL = "org.freedesktop.portal.Desktop"
BACKEND = "ai.korvane.velvix.test.PortalBackend"
CONTROL = "ai.korvane.velvix.test.PortalControl"
OUT_DIR = os.environ.get("VELVIX_E2E_OUT") or tempfile.gettempdir()
FAILED = "[velvix-desktop] failed to register Cmd+Shift+P: "
PORTAL_FILE = """[portal]
DBusName=ai.korvane.velvix.test.PortalBackend
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;
UseIn=velvix-test
"""
# Where an X11 session left the main window; a Wayland run must not lose the place.
X11_RECORD = {"width": 1100, "height": 720, "x": 40, "y": 30, "prev_x": 0, "prev_y": 0,
              "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
MENU = "com.canonical.dbusmenu"


class ShortcutPortal:
    """Debian's xdg-desktop-portal front end on the test's session bus, with the test back end as
    the only implementation of GlobalShortcuts (its .portal file in a folder of the test's own)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velvix-portal-")
        with open(os.path.join(self.dir, "velvix-test.portal"), "w") as f:
            f.write(PORTAL_FILE)
        self.backend = subprocess.Popen(["/usr/bin/python3", "portal_backend.py"], stdout=subprocess.PIPE, text=True)
        if self.backend.stdout.readline().strip() != "ready":
            raise RuntimeError("the portal back end did not start")
        env = dict(os.environ, XDG_DESKTOP_PORTAL_DIR=self.dir, XDG_CURRENT_DESKTOP="velvix-test")
        self.log = tempfile.TemporaryFile(mode="w+")
        self.frontend = subprocess.Popen(["/usr/libexec/xdg-desktop-portal", "--replace"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=self.log)
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner(PORTAL), 30, "the portal front end on the bus")
        self.control = dbus.Interface(bus.get_object(BACKEND, "/org/freedesktop/portal/desktop"), CONTROL)

    def recorded(self):
        return json.loads(str(self.control.Recorded()))

    def press(self, shortcut_id, token=""):
        self.control.Press(shortcut_id, token)

    def stop(self):
        for proc in (self.frontend, self.backend):
            proc.terminate()
            proc.wait(10)
        self.backend.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Wayland(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.session = WaylandSession()
        self.addCleanup(self.session.stop)
        self.ids = itertools.count(1)

    def start(self, home=None):
        # The page runs the steps the test stores on the demo server from now on.
        self.report({"kind": "services-drive"})
        # The settings window and navigation go to the workspace origin: the demo workspace.
        program = Program(extra_env={**self.session.env, "VELVIX_APP_URL": self.server.base}, home=home,
                          drop_env=("DISPLAY",))
        self.addCleanup(program.stop)
        return program

    def report(self, body):
        request = urllib.request.Request(f"http://127.0.0.1:{self.server.port}/__report", method="POST",
                                         data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=5).close()

    def reports(self, kind):
        return [r for r in self.server.reports() if r.get("kind") == kind]

    def step(self, do, **fields):
        step_id = next(self.ids)
        self.report({"kind": "services-step", "id": step_id, "origin": WORKSPACE, "do": do, **fields})
        return wait_for(lambda: [r for r in self.reports("services-done") if r["step"] == step_id],
                        what=f"step {step_id} ({do})")[0]["result"]

    def shown(self, program, title="Velvix"):
        return any(w.get("name") == title for w in self.session.windows(program.proc.pid))

    def test_a_wayland_session_with_the_shortcut_portal(self):
        stand_in = NotificationStandIn()
        self.addCleanup(stand_in.stop)
        portal = ShortcutPortal()
        self.addCleanup(portal.stop)
        home = tempfile.mkdtemp(prefix="velvix-e2e-")
        self.addCleanup(shutil.rmtree, home, True)
        state_file = os.path.join(home, "config", IDENTIFIER, ".window-state.json")
        os.makedirs(os.path.dirname(state_file))
        with open(state_file, "w") as f:
            json.dump({"main": X11_RECORD}, f)

        program = self.start(home)
        pid = program.proc.pid
        main = self.session.window(pid, "Velvix")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        # The size of the record comes back (the compositor floats the window at the size it asks for).
        self.assertEqual(main["window_rect"]["width"], 1100)

        # The shortcut is bound through the portal: one session, one shortcut, Super+Shift+P.
        binds = wait_for(lambda: portal.recorded()["binds"], what="the shortcut bound")
        self.assertEqual(len(binds), 1)
        [(shortcut_id, props)] = binds[0]["shortcuts"]
        self.assertEqual(props, {"description": "Show Velvix", "preferred_trigger": "SHIFT+LOGO+p"})
        self.assertEqual(len(portal.recorded()["sessions"]), 1)

        # Painted: the compositor's own picture of the window holds a page, not a blank surface.
        r = self.session.window(pid, "Velvix")["rect"]
        page = f"{r['width'] // 2}x{r['height'] // 2}+{r['x'] + r['width'] // 4}+{r['y'] + r['height'] // 4}"
        shot = os.path.join(OUT_DIR, "wayland-dashboard.png")
        wait_for(lambda: colours(self.session.screenshot(shot), page) > 100, 30, "the dashboard painted")

        # The bridge answers the workspace page; a notification reaches the server.
        desktop = wait_for(lambda: [x for x in self.reports("desktop") if x.get("origin") == WORKSPACE],
                           what="desktop report")[0]
        self.assertEqual(desktop["results"]["version"], {"ok": True, "value": "0.1.6"})
        self.assertEqual(self.step("invoke", cmd="plugin:notification|notify",
                                   args={"options": {"title": "Wayland", "body": "hello"}}),
                         {"ok": True, "value": None})
        arrived = wait_for(lambda: stand_in.notified(), what="the notification at the server")[0]
        self.assertEqual((arrived["summary"], arrived["body"], arrived["app_name"]), ("Wayland", "hello", "Velvix"))

        # The settings window opens once (its accelerator, then the page asking for it); its page
        # opens the store.
        self.session.focus(pid, "Velvix")
        self.session.chord("ctrl", "comma")
        self.session.window(pid, "Velvix Settings")
        self.assertEqual(self.step("invoke", cmd="open_settings"), {"ok": True, "value": None})
        wait_for(lambda: self.reports("store-ready"), what="the settings page's store")
        wait_for(lambda: self.session.focused(pid) == "Velvix Settings", 10, "settings window focused")
        self.assertEqual([w["name"] for w in self.session.windows(pid)].count("Velvix Settings"), 1)
        self.assertEqual(len(self.server.requests_of("/api/go/settings")), 1)

        # The desktop reports the shortcut pressed, with an activation token the compositor gave it
        # for the user's key press: the program presents the main window with it and the compositor
        # moves the focus there, away from the component that had it.
        token = self.session.activation_token()
        self.assertIsNone(self.session.focused(pid))
        portal.press(shortcut_id, token)
        wait_for(lambda: self.session.focused(pid) == "Velvix", 10, "main window focused by the shortcut")

        # A tray host arriving later gets the icon.
        host = subprocess.Popen(["/usr/bin/python3", "tray_host.py"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(host.wait)
        self.addCleanup(host.terminate)
        self.assertEqual(host.stdout.readline().strip(), "ready")
        service = host.stdout.readline().strip()
        bus = dbus.SessionBus()
        item = bus.get_object(service, "/StatusNotifierItem")
        menu = bus.get_object(service, str(item.Get("org.kde.StatusNotifierItem", "Menu",
                                                     dbus_interface=dbus.PROPERTIES_IFACE)))
        _, layout = menu.GetLayout(0, -1, [], dbus_interface=MENU)
        quit_id = next(int(i) for i, props, _ in layout[2] if props.get("label") == "Quit Velvix")

        # Quit: status 0, the portal session closed, the record's place kept.
        menu.Event(quit_id, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
        self.assertEqual(program.wait_exit(30), 0)
        self.assertEqual(portal.recorded()["closed"], [binds[0]["session"]])
        with open(state_file) as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), (40, 30, 1100, 720))
        self.assertNotIn(FAILED, program.stderr())

    def loaded(self, route):
        return len(self.server.loads_of(route))

    def test_accelerators_and_windows_brought_forward_with_activation_tokens(self):
        stand_in = NotificationStandIn()
        self.addCleanup(stand_in.stop)
        portal = ShortcutPortal()
        self.addCleanup(portal.stop)
        host = subprocess.Popen(["/usr/bin/python3", "tray_host.py"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(host.stdout.close)
        self.addCleanup(host.wait)
        self.addCleanup(host.terminate)
        self.assertEqual(host.stdout.readline().strip(), "ready")
        program = self.start()
        pid = program.proc.pid
        self.session.window(pid, "Velvix")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        item = dbus.SessionBus().get_object(host.stdout.readline().strip(), "/StatusNotifierItem")
        [(shortcut_id, _)] = wait_for(lambda: portal.recorded()["binds"], what="the shortcut bound")[0]["shortcuts"]

        # Brought forward with the token a desktop component hands over, while another client has
        # the focus. The program has had no key press or click yet, so it has no input serial of its
        # own to ask the compositor for a token with (one it asked for now would be refused): only
        # the token handed over can move the focus.
        # The shortcut, with the portal's activation_token:
        portal.press(shortcut_id, self.session.activation_token())
        wait_for(lambda: self.session.focused(pid) == "Velvix", 10, "main window focused by the shortcut")
        # A click on a notification: the server sends the token, then the action.
        self.assertEqual(self.step("invoke", cmd="plugin:notification|notify",
                                   args={"options": {"title": "Review", "body": "VX-7"}}),
                         {"ok": True, "value": None})
        notification = wait_for(lambda: stand_in.notified(), what="the notification at the server")[0]["id"]
        stand_in.control.EmitActionWithToken(dbus.UInt32(notification), "default", self.session.activation_token())
        wait_for(lambda: self.session.focused(pid) == "Velvix", 10, "main window focused by the notification")
        # A click on the tray icon: the host hands over the token, then activates the item.
        item.ProvideXdgActivationToken(self.session.activation_token(), dbus_interface="org.kde.StatusNotifierItem")
        item.Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")
        wait_for(lambda: self.session.focused(pid) == "Velvix", 10, "main window focused by the tray icon")

        # The menu's accelerators, typed into the main window: navigation, reload (the page loads
        # again), the settings window. (Shift chords stay with the X11 tests: wtype's one-level keys
        # never give GTK the shifted key a real keymap gives.)
        for chord, route in [(("ctrl", "2"), "my-issues"), (("ctrl", "r"), "my-issues"), (("ctrl", "1"), "dashboard")]:
            before = self.loaded(route)
            self.session.chord(*chord)
            wait_for(lambda: self.loaded(route) > before, 10, f"{'+'.join(chord)} → {route}")
        self.session.chord("ctrl", "comma")
        self.session.window(pid, "Velvix Settings")

        # Hide (the bound shortcut can bring the window back, so it really hides); the shortcut with
        # a token shows it again, focused.
        self.session.focus(pid, "Velvix")
        self.session.chord("ctrl", "h")
        wait_for(lambda: not self.shown(program), 10, "main window hidden")
        portal.press(shortcut_id, self.session.activation_token())
        wait_for(lambda: self.session.focused(pid) == "Velvix", 10, "hidden main window shown and focused")

        program.proc.terminate()
        self.assertEqual(program.wait_exit(30), 0)

    def test_without_x11_or_the_portal_one_line_and_everything_else_works(self):
        # No portal front end that offers GlobalShortcuts on this bus (Debian's, if the bus starts
        # it, has no back end for it here).
        program = self.start()
        pid = program.proc.pid
        self.session.window(pid, "Velvix")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        line = program.wait_line(FAILED)
        self.assertEqual(line, FAILED + "global shortcuts need an X11 display or the desktop's GlobalShortcuts portal")
        self.assertEqual(program.stderr().count(FAILED), 1)
        self.assertEqual(self.step("invoke", cmd="open_settings"), {"ok": True, "value": None})
        self.session.window(pid, "Velvix Settings")
        program.proc.terminate()
        self.assertEqual(program.wait_exit(30), 0)
        self.assertEqual(program.stderr().count(FAILED), 1)


if __name__ == "__main__":
    unittest.main()
