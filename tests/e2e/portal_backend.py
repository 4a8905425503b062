#!/usr/bin/python3
"""A test back end for Debian's xdg-desktop-portal front end: implements
org.freedesktop.impl.portal.GlobalShortcuts (and the sessions it makes) on the session bus, records
what the front end asks of it and, when the test says so, emits Activated and Deactivated as a
desktop does when the user presses and releases a bound shortcut.

Prints "ready" once its name is taken; ends on SIGTERM. Control (interface CONTROL on PATH):
Recorded() -> JSON {"sessions": [...], "binds": [...], "closed": [...]}; Press(shortcut_id, token)
emits Activated (with the activation token when not empty) then Deactivated on the newest session.
"""

import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "ai.korvane.velvix.test.PortalBackend"
PATH = "/org/freedesktop/portal/desktop"
IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
SESSION = "org.freedesktop.impl.portal.Session"
CONTROL = "ai.korvane.velvix.test.PortalControl"

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
record = {"sessions": [], "binds": [], "closed": []}


def plain(value):
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte)):
        return int(value)
    return str(value)


class Session(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        record["closed"].append(self.path)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


class Shortcuts(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, PATH)
        self.sessions = []

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        record["sessions"].append({"session": str(session_handle), "app_id": str(app_id)})
        self.sessions.append(Session(str(session_handle)))
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(IMPL, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        record["binds"].append({"session": str(session_handle), "shortcuts": plain(shortcuts),
                                "parent_window": str(parent_window)})
        bound = [(sid, dbus.Dictionary({"description": props.get("description", ""),
                                        "trigger_description": props.get("preferred_trigger", "")}, signature="sv"))
                 for sid, props in shortcuts]
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array(bound, signature="(sa{sv})")}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array([], signature="(sa{sv})")}, signature="sv")

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Recorded(self):
        return json.dumps(record)

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def Press(self, shortcut_id, token):
        session = dbus.ObjectPath(self.sessions[-1].path)
        options = dbus.Dictionary({"activation_token": token} if token else {}, signature="sv")
        now = dbus.UInt64(int(GLib.get_monotonic_time() // 1000))
        self.Activated(session, shortcut_id, now, options)
        self.Deactivated(session, shortcut_id, now, dbus.Dictionary({}, signature="sv"))


name = dbus.service.BusName(NAME, bus)
shortcuts = Shortcuts()
signal.signal(signal.SIGTERM, lambda *_: loop.quit())
print("ready", flush=True)
loop.run()
sys.exit(0)
