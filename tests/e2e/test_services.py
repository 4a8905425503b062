"""Notifications and launch at login in the real program: the dashboard page is driven step by step
(demo/site/services.js) and a stand-in notification server on the test's session bus records what
reaches it (tests/src/services/notification_server.py)."""

import itertools
import json
import os
import subprocess
import unittest
import urllib.request

import dbus

from harness import SOURCE_DIR, BIN, DemoServer, Program, WindowManager, wait_for, xdotool

STAND_IN = os.path.join(SOURCE_DIR, "tests", "src", "services", "notification_server.py")
CONTROL = "ai.korvane.velvix.test.NotificationServer"
SERVER_PATH = "/org/freedesktop/Notifications"
WORKSPACE = "http://localhost:3000"
OTHER_ORIGIN = "http://127.0.0.1:3000"
OPTIONS_ERROR = "invalid args `options` for command `notify`: "

NOT_OFFERED = ["batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
               "get_pending", "list_channels", "permission_state", "register_action_types", "register_listener",
               "remove_active", "show"]


class NotificationStandIn:
    """The stand-in server on the session bus of the test (dbus-run-session); ends when its input closes."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", STAND_IN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ready "):
            raise RuntimeError("the notification stand-in did not start: " + line)
        self.control = dbus.Interface(dbus.SessionBus().get_object(CONTROL, SERVER_PATH), CONTROL)

    def notified(self):
        return json.loads(str(self.control.Recorded()))["notify"]

    def click(self, notification_id):
        """What a server does when the user clicks the notification's body."""
        self.control.EmitAction(dbus.UInt32(notification_id), "default")

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()


class Services(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.stand_in = NotificationStandIn()
        self.addCleanup(self.stand_in.stop)
        self.ids = itertools.count(1)

    def start(self, wm=False):
        if wm:
            manager = WindowManager()
            self.addCleanup(manager.stop)
        # The page runs the steps the test stores on the demo server from now on.
        self.report({"kind": "services-drive"})
        self.program = Program()
        self.addCleanup(self.program.stop)
        self.wait_ready(WORKSPACE)

    def report(self, body):
        request = urllib.request.Request(f"http://127.0.0.1:{self.server.port}/__report", method="POST",
                                         data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=5).close()

    def wait_ready(self, origin, after=0):
        wait_for(lambda: [r for r in self.server.reports()[after:]
                          if r["kind"] == "services-ready" and r["origin"] == origin],
                 what=f"the page of {origin} ready for steps")

    def step(self, do, origin=WORKSPACE, **fields):
        """Has the page of `origin` run one step; returns its outcome."""
        step_id = next(self.ids)
        self.report({"kind": "services-step", "id": step_id, "origin": origin, "do": do, **fields})
        done = wait_for(lambda: [r for r in self.server.reports()
                                 if r["kind"] == "services-done" and r["step"] == step_id],
                        what=f"step {step_id} ({do})")
        return done[0]["result"]

    def invoke(self, cmd, args=None, origin=WORKSPACE):
        return self.step("invoke", origin, cmd=cmd, args=args or {})

    def notify(self, options):
        return self.invoke("plugin:notification|notify", {"options": options})

    def arrived(self, count):
        """Waits until `count` notifications have reached the server; returns them."""
        return wait_for(lambda: (lambda n: n if len(n) >= count else None)(self.stand_in.notified()),
                        what=f"{count} notifications at the server")

    # --- notifications ---------------------------------------------------------------------------

    def test_notifications_reach_the_server(self):
        self.start()
        constructed = self.step("construct", title="Hi")
        self.assertEqual(constructed, {"ok": True, "frozen": None, "title": None})
        first = self.arrived(1)[0]
        self.assertEqual((first["summary"], first["body"]), ("Hi", ""))
        self.assertEqual(first["app_name"], "Velvix")
        self.assertEqual(first["hints"]["desktop-entry"], ["s", "ai.korvane.velvix"])
        self.assertEqual(first["hints"]["suppress-sound"], ["b", True])
        self.assertEqual(first["actions"], ["default", "Open"])

        # Without `new`, with options: they come back frozen with the title set.
        self.assertEqual(self.step("construct", title="Bare", options={"body": "no new"}, bare=True),
                         {"ok": True, "frozen": True, "title": "Bare"})
        self.assertEqual(self.notify({"title": "A", "body": "B"}), {"ok": True, "value": None})
        self.assertEqual(self.notify({"body": "only a body"}), {"ok": True, "value": None})
        self.assertEqual(self.notify({"title": "loud", "sound": "Default"}), {"ok": True, "value": None})
        self.assertEqual(self.notify({"title": "quiet", "sound": "default", "colour": "ignored"}),
                         {"ok": True, "value": None})
        calls = self.arrived(6)
        self.assertEqual([(c["summary"], c["body"]) for c in calls[1:]],
                         [("Bare", "no new"), ("A", "B"), ("Velvix", "only a body"), ("loud", ""), ("quiet", "")])
        self.assertEqual(calls[2]["hints"]["suppress-sound"], ["b", True])
        self.assertEqual(calls[4]["hints"], {"desktop-entry": ["s", "ai.korvane.velvix"]})
        self.assertEqual(calls[5]["hints"]["suppress-sound"], ["b", True])

        # A record the reader refuses: the page hears why, and nothing is shown.
        fortnight = {"title": "never", "schedule": {"every": {"interval": "fortnight", "count": 1}}}
        self.assertEqual(self.notify(fortnight),
                         {"ok": False, "error": OPTIONS_ERROR + "unknown every kind 'fortnight'"})
        # Through the page's interface the refusal surfaces as an unhandled rejection.
        before = len(self.server.reports())
        self.assertEqual(self.step("construct", title="never either", options={"schedule": fortnight["schedule"]}),
                         {"ok": True, "frozen": True, "title": "never either"})
        rejection = wait_for(lambda: [r for r in self.server.reports()[before:] if r["kind"] == "services-rejection"],
                             what="unhandled rejection")[0]
        self.assertEqual(rejection["reason"], OPTIONS_ERROR + "unknown every kind 'fortnight'")
        self.assertEqual(self.notify({"title": "last"}), {"ok": True, "value": None})
        calls = self.arrived(7)
        self.assertEqual([c["summary"] for c in calls], ["Hi", "Bare", "A", "Velvix", "loud", "quiet", "last"])
        self.assertEqual([l for l in self.program.lines() if "notif" in l.lower()], [])

    def test_permission_in_the_page(self):
        self.start()
        self.assertEqual(self.step("permission"), {"ok": True, "value": "denied"})
        self.assertEqual(self.step("assignPermission"),
                         {"ok": False, "error": "Readonly property", "value": "denied"})
        self.assertEqual(self.invoke("plugin:notification|is_permission_granted"), {"ok": True, "value": True})
        self.assertEqual(self.step("requestPermission"), {"ok": True, "value": "granted", "permission": "granted"})
        self.assertEqual(self.step("permission"), {"ok": True, "value": "granted"})
        for name in NOT_OFFERED:
            self.assertEqual(self.invoke("plugin:notification|" + name),
                             {"ok": False, "error": f"Command {name} not found"}, name)

    def test_a_click_on_a_notification_brings_the_minimised_main_window_back(self):
        self.start(wm=True)
        main = self.program.window("Velvix")
        self.assertEqual(self.notify({"title": "Ping", "body": "click me"}), {"ok": True, "value": None})
        shown = self.arrived(1)[0]

        def visible():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.program.proc.pid),
                                "--name", "^Velvix$"], capture_output=True, text=True)
            return str(main) in r.stdout.split()

        xdotool("windowminimize", "--sync", main)
        wait_for(lambda: not visible(), 10, "main window minimised")
        self.stand_in.click(shown["id"])
        wait_for(visible, 30, "main window shown again")
        wait_for(lambda: xdotool("getactivewindow").stdout.strip() == str(main), 10, "main window focused")

    # --- launch at login -------------------------------------------------------------------------

    def entry_path(self):
        return os.path.join(self.program.home, "config", "autostart", "Velvix.desktop")

    def autostart(self, command, origin=WORKSPACE):
        return self.invoke("plugin:autostart|" + command, origin=origin)

    def test_launch_at_login(self):
        self.start()
        entry = self.entry_path()
        self.assertEqual(self.autostart("is_enabled"), {"ok": True, "value": False})
        self.assertEqual(self.autostart("enable"), {"ok": True, "value": None})
        with open(entry) as f:
            text = f.read()
        self.assertIn(f'\nExec="{os.path.realpath(BIN)}"\n', text)
        self.assertIn("\nX-GNOME-Autostart-enabled=true\n", text)
        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        self.assertEqual(self.autostart("is_enabled"), {"ok": True, "value": True})

        # Switched off as a session's settings do it.
        with open(entry, "w") as f:
            f.write(text.replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"))
        self.assertEqual(self.autostart("is_enabled"), {"ok": True, "value": False})
        self.assertEqual(self.autostart("enable"), {"ok": True, "value": None})
        self.assertEqual(self.autostart("is_enabled"), {"ok": True, "value": True})
        with open(entry) as f:
            self.assertEqual(f.read(), text)

        self.assertEqual(self.autostart("disable"), {"ok": True, "value": None})
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(self.autostart("disable"), {"ok": False, "error": "No such file or directory (os error 2)"})
        self.assertEqual(self.autostart("is_enabled"), {"ok": True, "value": False})

    def test_a_page_of_another_origin_is_refused_every_command(self):
        self.start()
        self.assertEqual(self.autostart("enable"), {"ok": True, "value": None})
        before = len(self.server.reports())
        self.step("navigate", url=OTHER_ORIGIN + "/api/go/dashboard")
        self.wait_ready(OTHER_ORIGIN, before)
        commands = [("autostart", c) for c in ("enable", "disable", "is_enabled")]
        commands += [("notification", c) for c in ["notify", "request_permission", "is_permission_granted"] + NOT_OFFERED]
        for plugin, command in commands:
            key = f"plugin:{plugin}|{command}"
            self.assertEqual(self.invoke(key, {"options": {"title": "x"}}, origin=OTHER_ORIGIN),
                             {"ok": False, "error": f"Command {key} not allowed by ACL"})
        self.assertEqual(self.step("construct", OTHER_ORIGIN, title="from elsewhere"),
                         {"ok": True, "frozen": None, "title": None})
        rejection = wait_for(lambda: [r for r in self.server.reports()[before:]
                                      if r["kind"] == "services-rejection" and r["origin"] == OTHER_ORIGIN],
                             what="unhandled rejection")[0]
        self.assertEqual(rejection["reason"], "Command plugin:notification|notify not allowed by ACL")
        # The entry the workspace wrote is still there, and nothing reached the server.
        self.assertTrue(os.path.exists(self.entry_path()))
        self.assertEqual(self.stand_in.notified(), [])


if __name__ == "__main__":
    unittest.main()
