#!/usr/bin/python3
"""A stand-in org.freedesktop.Notifications server for the notification sender's tests.

Run on a private bus (dbus-run-session). It records every Notify call and GetCapabilities query,
answers GetCapabilities with the capabilities named on the command line (comma-separated), and
offers the test a control interface under its own bus name (the CONTROL name below, same object
path): Recorded() -> JSON text, EmitAction(id, key), EmitToken(id, token), EmitClosed(id), Hold() (Notify calls are
recorded but not answered) and Release() (answers them, in order).
It prints "ready <bus address>" once it is on the bus and ends when its standard input closes.
With --no-name it stays on the bus without taking the server's name (no server present).
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "ai.korvane.velvix.test.NotificationServer"


def plain(value):
    if isinstance(value, dbus.Boolean):
        return ["b", bool(value)]
    if isinstance(value, dbus.String):
        return ["s", str(value)]
    return [type(value).__name__, str(value)]


SERVERS = []  # the latest is the one holding the name


class Server(dbus.service.Object):
    def __init__(self, bus, capabilities):
        super().__init__(bus, PATH)
        self.owner_bus = bus
        self.capabilities = capabilities
        self.calls = []
        self.capability_queries = 0
        self.next_id = 1
        self.held = False
        self.unanswered = []

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        self.capability_queries += 1
        return self.capabilities

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "velvix tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, reply, error):
        notification_id = self.next_id
        self.next_id += 1
        self.calls.append({
            "id": notification_id,
            "app_name": str(app_name),
            "replaces_id": int(replaces_id),
            "app_icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": {str(k): plain(v) for k, v in hints.items()},
            "expire_timeout": int(expire_timeout),
        })
        if self.held:
            self.unanswered.append((reply, notification_id))
        else:
            reply(notification_id)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActivationToken(self, notification_id, token):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Recorded(self):
        latest = SERVERS[-1]
        return json.dumps({"notify": latest.calls, "capability_queries": latest.capability_queries})

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Hold(self):
        SERVERS[-1].held = True

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Release(self):
        latest = SERVERS[-1]
        latest.held = False
        for reply, notification_id in latest.unanswered:
            reply(notification_id)
        latest.unanswered = []

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def EmitAction(self, notification_id, action_key):
        SERVERS[-1].ActionInvoked(notification_id, action_key)

    @dbus.service.method(CONTROL, in_signature="us", out_signature="")
    def EmitToken(self, notification_id, token):
        SERVERS[-1].ActivationToken(notification_id, token)

    @dbus.service.method(CONTROL, in_signature="uss", out_signature="")
    def EmitActionWithToken(self, notification_id, action_key, token):
        """As servers on Wayland do: the activation token first, then the action."""
        self.ActivationToken(notification_id, token)
        self.ActionInvoked(notification_id, action_key)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def EmitClosed(self, notification_id):
        SERVERS[-1].NotificationClosed(notification_id, 2)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Reacquire(self):
        latest = SERVERS[-1]
        latest.owner_bus.release_name(NAME)
        latest.owner_bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Restart(self):
        old = SERVERS[-1]
        old.owner_bus.release_name(NAME)
        bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        fresh = Server(bus, old.capabilities)
        SERVERS.append(fresh)
        bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)


def main():
    args = sys.argv[1:]
    own_name = "--no-name" not in args
    args = [a for a in args if a != "--no-name"]
    capabilities = [c for c in (args[0] if args else "body,actions").split(",") if c]

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, capabilities)
    SERVERS.append(server)
    bus.request_name(CONTROL, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if own_name:
        bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        if not os.read(source.fileno(), 4096):
            loop.quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready " + os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)
    loop.run()
    del server


if __name__ == "__main__":
    main()
