"""The real program with real desktop components from Debian under Xvfb: dunst as the notification
server, and xfce4-panel's status tray (a StatusNotifierItem host) showing the tray icon and its menu. The
stand-ins (tests/src/services/notification_server.py, tray_host.py) stay for what a real server
cannot show: exact hints, refusals, timing."""

import itertools
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
import urllib.request

import dbus
from gi.repository import Gio, GLib

from harness import DemoServer, Program, WindowManager, colours, end_process, wait_for, xdotool

WORKSPACE = "http://localhost:3000"
XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
# One panel along the top of the screen holding only the status tray.
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
"""


MENU = "com.canonical.dbusmenu"
TRAY_MENU = ["Open Velvix", "---", "Dashboard", "My Issues", "Notifications", "---", "Quit Velvix"]


class MenuCalls:
    """Watches the session bus as dbus-monitor does and keeps every com.canonical.dbusmenu call
    (who made it, the method, its arguments) with the answer it got: what a tray host asked of a
    menu and what it was told, seen from outside both."""

    def __init__(self):
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.conn = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.lock = threading.Lock()
        self.calls = []  # {"sender", "serial", "member", "args", "reply"}
        self.conn.add_filter(self._filter)
        rules = [f"type='method_call',interface='{MENU}'", "type='method_return'"]
        self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                            "BecomeMonitor", GLib.Variant("(asu)", (rules, 0)), None, Gio.DBusCallFlags.NONE, -1, None)

    def _filter(self, conn, message, incoming, *_):
        if not incoming or message.get_destination() == conn.get_unique_name():
            return message  # this connection's own traffic (the answer to BecomeMonitor)
        body = message.get_body()
        with self.lock:
            if message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
                self.calls.append({"sender": message.get_sender(), "serial": message.get_serial(),
                                   "member": message.get_member(), "args": body.unpack() if body else (),
                                   "reply": None})
            elif message.get_message_type() == Gio.DBusMessageType.METHOD_RETURN:
                for call in self.calls:
                    if call["sender"] == message.get_destination() and call["serial"] == message.get_reply_serial():
                        call["reply"] = body.unpack() if body else ()
        return None  # a monitor only watches

    def made(self, member, sender=None):
        with self.lock:
            return [dict(c) for c in self.calls if c["member"] == member and sender in (None, c["sender"])]

    def stop(self):
        self.conn.close_sync(None)


def labels(layout):
    """The entries of a dbusmenu layout (id, properties, children) as the labels a menu shows."""
    return ["---" if props.get("type") == "separator" else props.get("label") for _, props, _ in layout[2]]


def screenshot(path, crop=None):
    argv = ["import", "-window", "root"] + (["-crop", crop, "+repage"] if crop else []) + [path]
    subprocess.run(argv, check=True, timeout=30)
    return path


def changed_box(before, after):
    """The bounding box (x, y, width, height) of the pixels that differ between two pictures."""
    out = subprocess.run(["convert", before, after, "-compose", "difference", "-composite", "-threshold", "0",
                          "-trim", "-format", "%w %h %X %Y", "info:"], capture_output=True, text=True,
                         check=True).stdout.split()
    w, h, x, y = int(out[0]), int(out[1]), int(out[2]), int(out[3])
    return x, y, w, h


class RealDesktop(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.wm = WindowManager()
        self.addCleanup(self.wm.stop)
        self.dir = tempfile.mkdtemp(prefix="velvix-desktop-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.ids = itertools.count(1)

    def spawn(self, argv, env=None):
        log = open(os.path.join(self.dir, os.path.basename(argv[0]) + ".log"), "w")
        proc = subprocess.Popen(argv, env=dict(os.environ, HOME=self.dir, XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                                               **(env or {})), stdout=log, stderr=subprocess.STDOUT)

        def stop():
            end_process(proc)
            log.close()
        self.addCleanup(stop)
        return proc

    def report(self, body):
        request = urllib.request.Request(f"http://127.0.0.1:{self.server.port}/__report", method="POST",
                                         data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=5).close()

    def step(self, do, **fields):
        step_id = next(self.ids)
        self.report({"kind": "services-step", "id": step_id, "origin": WORKSPACE, "do": do, **fields})
        return wait_for(lambda: [r for r in self.server.reports()
                                 if r["kind"] == "services-done" and r["step"] == step_id],
                        what=f"step {step_id} ({do})")[0]["result"]

    def visible(self, program, title="Velvix"):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.proc.pid), "--name", f"^{title}$"],
                           capture_output=True, text=True)
        return bool(r.stdout.split())

    def dunstctl(self, *args):
        return subprocess.run(["dunstctl", *args], capture_output=True, text=True, check=True, timeout=30).stdout

    def test_dunst_shows_the_notification_as_text_and_its_click_brings_the_window(self):
        dunst = self.spawn(["dunst"])
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner("org.freedesktop.Notifications"), 30, "dunst on the bus")
        self.report({"kind": "services-drive"})
        program = Program()
        self.addCleanup(program.stop)
        main = program.window("Velvix")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")

        body = "<b>3</b> checks passed & 1 <i>warning</i>"
        self.assertEqual(self.step("invoke", cmd="plugin:notification|notify",
                                   args={"options": {"title": "Build finished", "body": body}}),
                         {"ok": True, "value": None})
        wait_for(lambda: self.dunstctl("count", "displayed").strip() == "1", 30, "the notification on screen")
        screenshot(os.path.join(self.dir, "dunst.png"))

        xdotool("windowminimize", "--sync", main)
        wait_for(lambda: not self.visible(program), 10, "main window minimised")
        self.dunstctl("action", "0")  # what a click on the notification does
        wait_for(lambda: self.visible(program), 10, "main window brought back by the notification")
        self.assertEqual(dunst.poll(), None)

        # Invoked, it is closed and in dunst's history with what it was shown with: the body's markup
        # escaped, so dunst (which reads markup) shows it as the text it is.
        history = wait_for(lambda: json.loads(self.dunstctl("history"))["data"][0], 10, "dunst's history")
        entry = {k: v["data"] for k, v in history[0].items()}
        self.assertEqual((entry["appname"], entry["summary"]), ("Velvix", "Build finished"))
        self.assertEqual(entry["body"], "&lt;b&gt;3&lt;/b&gt; checks passed &amp; 1 &lt;i&gt;warning&lt;/i&gt;")
        self.assertEqual(entry["default_action_name"], "default")

    def test_xfce_panel_shows_the_icon_its_click_and_menu_work(self):
        channel = os.path.join(self.dir, "config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel)
        with open(os.path.join(channel, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_CONFIG)
        # The settings daemon of this home, before the panel could have the bus start another one.
        self.spawn([XFCONFD])
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner("org.xfce.Xfconf"), 30, "xfconfd on the bus")
        self.spawn(["xfce4-panel", "--disable-wm-check"])
        wait_for(lambda: bus.name_has_owner("org.kde.StatusNotifierWatcher"), 30, "the panel's watcher")
        watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        panel = wait_for(lambda: xdotool("search", "--onlyvisible", "--class", "xfce4-panel").stdout.split(), 30,
                         "the panel on screen")[0]
        geometry = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", panel).stdout.split())
        strip = f"{geometry['WIDTH']}x{geometry['HEIGHT']}+{geometry['X']}+{geometry['Y']}"
        empty = screenshot(os.path.join(self.dir, "panel-empty.png"), strip)

        calls = MenuCalls()
        self.addCleanup(calls.stop)
        program = Program(extra_env={"VELVIX_APP_URL": self.server.base})
        self.addCleanup(program.stop)
        main = program.window("Velvix")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")

        def registered():
            return [str(s) for s in watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                                 dbus_interface=dbus.PROPERTIES_IFACE)]
        wait_for(registered, 30, "the icon registered with the panel")

        # The icon appears in the panel: the strip changes where it is drawn.
        def icon_box():
            shown = screenshot(os.path.join(self.dir, "panel-icon.png"), strip)
            box = changed_box(empty, shown)
            return box if box[2] >= 12 and box[3] >= 12 else None
        x, y, w, h = wait_for(icon_box, 30, "the icon drawn in the panel")
        self.assertGreater(colours(os.path.join(self.dir, "panel-icon.png"), f"{w}x{h}+{x}+{y}"), 8)
        cx, cy = int(geometry["X"]) + x + w // 2, int(geometry["Y"]) + y + h // 2

        # A click on it brings the minimised window back.
        xdotool("windowminimize", "--sync", main)
        wait_for(lambda: not self.visible(program), 10, "main window minimised")
        xdotool("mousemove", cx, cy)
        xdotool("click", 1)
        wait_for(lambda: self.visible(program), 10, "main window brought back by the icon")

        # Its menu: the panel opens it from the layout it read from the program's menu object (it
        # tells the menu it is about to show it), and draws it. The layout the panel was given holds
        # the five items and the two separators.
        shown = len(calls.made("AboutToShowGroup")) + len(calls.made("AboutToShow"))
        before = screenshot(os.path.join(self.dir, "before-menu.png"))
        xdotool("mousemove", cx, cy)
        xdotool("click", 3)
        opening = wait_for(lambda: (calls.made("AboutToShowGroup") + calls.made("AboutToShow"))[shown:], 10,
                           "the panel opening the menu")[0]
        panel = opening["sender"]
        self.assertIn(0, opening["args"][0] if opening["member"] == "AboutToShowGroup" else opening["args"])
        layouts = [c["reply"] for c in calls.made("GetLayout", panel) if c["reply"]]
        self.assertTrue(layouts, "the panel never read the menu's layout")
        self.assertEqual(labels(layouts[-1][1]), TRAY_MENU)
        menu = wait_for(lambda: (lambda b: b if b[3] > 60 else None)(
            changed_box(before, screenshot(os.path.join(self.dir, "menu.png")))), 10, "the tray menu drawn")
        self.assertGreater(colours(os.path.join(self.dir, "menu.png"), f"{menu[2]}x{menu[3]}+{menu[0]}+{menu[1]}"), 8)

        # Quit, chosen in the panel's menu (Up from the top of a fresh menu selects its last item):
        # the panel sends the click on Quit's id, and the program ends with status 0.
        quit_id = next(i for i, props, _ in layouts[-1][1][2] if props.get("label") == "Quit Velvix")
        xdotool("key", "Up")
        xdotool("key", "Return")

        def clicks():
            single = [c["args"][:2] for c in calls.made("Event", panel)]
            grouped = [e[:2] for c in calls.made("EventGroup", panel) for e in c["args"][0]]
            return [i for i, kind in single + grouped if kind == "clicked"]
        self.assertEqual(wait_for(clicks, 10, "the panel sending the click"), [quit_id])
        self.assertEqual(program.wait_exit(30), 0)

if __name__ == "__main__":
    unittest.main()
