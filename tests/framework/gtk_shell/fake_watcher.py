#!/usr/bin/python3
"""A stand-in for the desktop's StatusNotifierWatcher and tray host.

It owns org.kde.StatusNotifierWatcher on the session bus and waits for one item to register.
Then it acts as a tray host would: reads the item's properties and its dbusmenu layout, clicks
the icon (Activate, SecondaryActivate), chooses the menu item labelled by the first argument
(dbusmenu Event "clicked"), prints what it saw as one JSON line and ends.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
choose = sys.argv[1]
reported = []


def plain(value):
    """dbus-python values as plain JSON-able values."""
    if isinstance(value, (dbus.Array, list)):
        if getattr(value, "signature", None) == "y":
            return [int(b) for b in value]
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Byte, dbus.Int64, dbus.UInt64)):
        return int(value)
    return str(value)


def inspect(service, sender):
    report = {"service": str(service), "sender_matches": bus.get_name_owner(service) == sender}
    item = bus.get_object(service, "/StatusNotifierItem")
    properties = item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
    report["properties"] = plain(properties)
    menu = bus.get_object(service, str(properties["Menu"]))
    _, layout = menu.GetLayout(0, -1, [], dbus_interface=MENU)
    entries = []
    target = None
    for child in layout[2]:
        ident, props, _ = child
        if props.get("type") == "separator":
            entries.append("---")
        else:
            entries.append(str(props.get("label", "")))
        if props.get("label") == choose:
            target = ident
    report["menu"] = entries
    item.Activate(12, 34, dbus_interface=ITEM)
    item.SecondaryActivate(5, 6, dbus_interface=ITEM)
    item.ContextMenu(7, 8, dbus_interface=ITEM)
    item.Scroll(1, "vertical", dbus_interface=ITEM)
    if target is not None:
        menu.Event(target, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
    print(json.dumps(report), flush=True)
    reported.append(True)
    loop.quit()
    return False


class Watcher(dbus.service.Object):
    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Answer first: the item waits for this reply only asynchronously, but a host asks later.
        GLib.idle_add(inspect, service, sender)


name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
watcher = Watcher(bus, "/StatusNotifierWatcher")
GLib.timeout_add_seconds(30, loop.quit)
loop.run()
sys.exit(0 if reported else 1)
