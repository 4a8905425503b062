#!/usr/bin/python3
"""Renders the program's faces into the small PNGs the README shows (docs/pictures/): the dashboard,
the settings window, the offline page, a notification in dunst, the tray icon's menu opened in
xfce4-panel's status tray, the sign-in page with its SSO popup, a download's notification in dunst,
and the dashboard in a Wayland session (headless sway).

    bash scripts/render-pictures.sh      # installs, builds the test preset, runs this under Xvfb

Needs an X display (Xvfb), a session bus of its own (dbus-run-session) and VELVIX_BIN (the program
of the test build, whose front end is the demo workspace on localhost:3000).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import dbus  # noqa: E402

from harness import (DemoServer, Program, WaylandSession, WindowManager, click, key, page_origin,  # noqa: E402
                     take_demo_port, wait_for, xdotool)
from test_offline import centre_colours  # noqa: E402
from test_real_desktop import PANEL_CONFIG, XFCONFD, changed_box  # noqa: E402

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "docs", "pictures"))
WIDTH = 560  # pixels across in the README


def shrink(source, name, crop=None):
    """`source` (or its `crop`) scaled to WIDTH across, as a small palette PNG in OUT."""
    target = os.path.join(OUT, name)
    argv = ["convert", source] + (["-crop", crop, "+repage"] if crop else [])
    argv += ["-resize", f"{WIDTH}x>", "-strip", "-colors", "128", "-define", "png:compression-level=9", target]
    subprocess.run(argv, check=True)
    print(target)


def grab(window, path):
    subprocess.run(["import", "-window", str(window), path], check=True)
    return path


def spawn(argv, env=None):
    return subprocess.Popen(argv, env=dict(os.environ, **(env or {})), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def end(*procs):
    for p in procs:
        p.terminate()
        p.wait(10)


def report(server, body):
    request = urllib.request.Request(f"http://127.0.0.1:{server.port}/__report", method="POST",
                                     data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=5).close()


def settle(window, what):
    """Until the middle of the window shows a page (more than a plain background)."""
    wait_for(lambda: centre_colours(window) > 20, 60, what)


def dunst_face(work, name):
    """The one notification dunst shows, in its corner of the screen, as `name`; then closed."""
    wait_for(lambda: subprocess.run(["dunstctl", "count", "displayed"], capture_output=True,
                                    text=True).stdout.strip() == "1", 30, f"the notification of {name}")
    root = os.path.join(work, "root-" + name)
    subprocess.run(["import", "-window", "root", root], check=True)
    shrink(root, name, "420x110+1180+40")
    subprocess.run(["dunstctl", "close-all"], check=True)


def tray_menu_face(work, crop, empty):
    """The icon in the panel strip (`crop` of the screen; `empty`: the strip before the icon came),
    its menu opened by a right click: the strip's right end and the menu below it."""
    x0, y0 = (int(v) for v in crop.split("+")[1:])

    def icon_box():
        shown = os.path.join(work, "panel-icon.png")
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", shown], check=True)
        box = changed_box(empty, shown)
        return box if box[2] >= 12 and box[3] >= 12 else None
    x, y, w, h = wait_for(icon_box, 30, "the icon in the panel")
    before = os.path.join(work, "before-menu.png")
    subprocess.run(["import", "-window", "root", before], check=True)
    xdotool("mousemove", x0 + x + w // 2, y0 + y + h // 2)
    xdotool("click", 3)
    opened = os.path.join(work, "tray-menu-root.png")

    def menu_box():
        subprocess.run(["import", "-window", "root", opened], check=True)
        box = changed_box(before, opened)
        return box if box[3] > 60 else None
    mx, my, mw, mh = wait_for(menu_box, 10, "the tray menu drawn")
    # From the panel's top to the menu's bottom, the icon and the whole menu across.
    left = max(0, min(mx, x0 + x) - 24)
    right = max(mx + mw, x0 + x + w) + 8
    shrink(opened, "tray-menu.png", f"{right - left}x{my + mh + 8 - y0}+{left}+{y0}")
    xdotool("key", "Escape")


def x11_faces(work):
    server = DemoServer()
    wm = WindowManager()
    home = tempfile.mkdtemp(prefix="velvix-pictures-")
    channel = os.path.join(home, "config", "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(channel)
    with open(os.path.join(channel, "xfce4-panel.xml"), "w") as f:
        f.write(PANEL_CONFIG)
    env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config")}
    bus = dbus.SessionBus()
    xfconfd = spawn([XFCONFD], env)
    wait_for(lambda: bus.name_has_owner("org.xfce.Xfconf"), 30, "xfconfd")
    panel = spawn(["xfce4-panel", "--disable-wm-check"], env)
    dunst = spawn(["dunst"], env)
    wait_for(lambda: bus.name_has_owner("org.kde.StatusNotifierWatcher"), 30, "the panel's tray")
    wait_for(lambda: bus.name_has_owner("org.freedesktop.Notifications"), 30, "dunst")
    panel_window = wait_for(lambda: xdotool("search", "--onlyvisible", "--class", "xfce4-panel").stdout.split(), 30,
                            "the panel")[0]
    strip = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", panel_window).stdout.split())
    crop = f"{strip['WIDTH']}x{strip['HEIGHT']}+{strip['X']}+{strip['Y']}"
    empty = os.path.join(work, "panel-empty.png")
    subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", empty], check=True)
    report(server, {"kind": "services-drive"})
    program = Program(extra_env={"VELVIX_APP_URL": server.base})
    try:
        main = program.window("Velvix")
        wait_for(lambda: server.loads_of("dashboard"), what="the dashboard")
        settle(main, "the dashboard painted")
        shrink(grab(main, os.path.join(work, "dashboard.png")), "dashboard.png")
        tray_menu_face(work, crop, empty)

        wait_for(lambda: [r for r in server.reports() if r["kind"] == "services-ready"], 30, "the page ready for steps")
        report(server, {"kind": "services-step", "id": 1, "origin": "http://localhost:3000", "do": "invoke",
                        "cmd": "plugin:notification|notify",
                        "args": {"options": {"title": "Review requested",
                                             "body": "VX-142 <Tray icon on KDE> needs your review"}}})
        done = wait_for(lambda: [r for r in server.reports() if r["kind"] == "services-done"], 30, "the step")[0]
        if done["result"] != {"ok": True, "value": None}:
            raise AssertionError(f"notify: {done}")
        dunst_face(work, "notification-dunst.png")

        key(main, "ctrl+comma")
        settings = program.window("Velvix Settings")
        wait_for(lambda: server.loads_of("settings"), what="the settings page")
        settle(settings, "the settings page painted")
        shrink(grab(settings, os.path.join(work, "settings.png")), "settings.png")
        xdotool("windowclose", settings)
    finally:
        program.stop()
        end(dunst, panel, xfconfd)
        wm.stop()
        server.stop()
        shutil.rmtree(home, ignore_errors=True)


def popup_and_download_faces(work):
    """The sign-in page with its SSO popup open, and a finished download's notification in dunst."""
    server = DemoServer(sign_in="required")
    wm = WindowManager()
    home = tempfile.mkdtemp(prefix="velvix-pictures-")
    bus = dbus.SessionBus()
    dunst = spawn(["dunst"], {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config")})
    wait_for(lambda: bus.name_has_owner("org.freedesktop.Notifications"), 30, "dunst")
    program = Program(home=home, extra_env={"VELVIX_APP_URL": server.base})
    program.own_home = False
    try:
        main = program.window("Velvix")
        layout = wait_for(lambda: [r for r in server.reports() if r["kind"] == "layout" and r["route"] == "signin"],
                          60, "the sign-in page")[0]
        settle(main, "the sign-in page painted")
        origin = page_origin(server, main, "signin")
        click(server, origin, layout["rects"]["sso-signin"], wait=False)
        popup = program.window("Sign in · Velvix SSO")
        settle(popup, "the SSO popup painted")
        root = os.path.join(work, "sso-root.png")
        subprocess.run(["import", "-window", "root", root], check=True)
        shrink(root, "sso-popup.png")
        key(popup, "Return")
        wait_for(lambda: server.loads_of("dashboard"), 60, "the dashboard, signed in")

        dash = wait_for(lambda: [r for r in server.reports() if r["kind"] == "layout" and r["route"] == "dashboard"],
                        60, "the dashboard's layout")[-1]
        origin = page_origin(server, main, "dashboard")
        click(server, origin, dash["rects"]["nav-exports"], wait=False)
        exports = wait_for(lambda: [r for r in server.reports() if r["kind"] == "layout" and r["route"] == "exports"],
                           60, "the Exports page")[-1]
        settle(main, "the Exports page painted")
        origin = page_origin(server, main, "exports")
        click(server, origin, exports["rects"]["download-report"], wait=False)
        dunst_face(work, "download-dunst.png")
    finally:
        program.stop()
        end(dunst)
        wm.stop()
        server.stop()
        shutil.rmtree(home, ignore_errors=True)


def offline_face(work):
    lock = take_demo_port()
    wm = WindowManager()
    program = Program()
    try:
        window = program.window("Velvix")
        settle(window, "the offline page")
        shrink(grab(window, os.path.join(work, "offline.png")), "offline.png")
    finally:
        program.stop()
        wm.stop()
        lock.close()


def wayland_face(work):
    server = DemoServer()
    session = WaylandSession()
    program = Program(extra_env={**session.env, "VELVIX_APP_URL": server.base}, drop_env=("DISPLAY",))
    try:
        w = session.window(program.proc.pid, "Velvix")
        wait_for(lambda: server.loads_of("dashboard"), what="the dashboard")
        shot = os.path.join(work, "wayland-root.png")
        r = session.window(program.proc.pid, "Velvix")["rect"]
        middle = f"{r['width'] // 2}x{r['height'] // 2}+{r['x'] + r['width'] // 4}+{r['y'] + r['height'] // 4}"
        wait_for(lambda: int(subprocess.run(
            ["convert", session.screenshot(shot), "-crop", middle, "+repage", "-format", "%k", "info:"],
            capture_output=True, text=True).stdout or 0) > 100, 60, "the dashboard painted under Wayland")
        del w
        shrink(shot, "dashboard-wayland.png")
    finally:
        program.stop()
        session.stop()
        server.stop()


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velvix-pictures-")
    try:
        x11_faces(work)
        popup_and_download_faces(work)
        offline_face(work)
        wayland_face(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
