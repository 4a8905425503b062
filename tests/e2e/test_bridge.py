"""The page bridge in the real program: access by origin and window, the program's own commands,
a cross-origin frame, and links handed to the system's default handler (a fake one)."""

import os
import shutil
import stat
import tempfile
import unittest

from harness import DemoServer, Program, WindowManager, click, key, page_origin, wait_for, xdotool

FAKE_HANDLER = """#!/bin/sh
printf '%s\\n' "$1" >> "{out}"
"""

MIMEAPPS = """[Default Applications]
x-scheme-handler/http=fake-browser.desktop
x-scheme-handler/https=fake-browser.desktop
x-scheme-handler/mailto=fake-browser.desktop
"""

DESKTOP_FILE = """[Desktop Entry]
Type=Application
Name=Fake browser
Exec={script} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
NoDisplay=true
"""


def make_home():
    """A home whose default handler for http, https and mailto records each address in opened.txt."""
    home = tempfile.mkdtemp(prefix="velvix-e2e-")
    opened = os.path.join(home, "opened.txt")
    script = os.path.join(home, "fake-open.sh")
    with open(script, "w") as f:
        f.write(FAKE_HANDLER.format(out=opened))
    os.chmod(script, os.stat(script).st_mode | stat.S_IEXEC)
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write(DESKTOP_FILE.format(script=script))
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write(MIMEAPPS)
    return home, opened


def results_of(report):
    return report["results"]


class Bridge(unittest.TestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.stop)
        self.home, self.opened = make_home()
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, wm=False, **env):
        if wm:
            manager = WindowManager()
            self.addCleanup(manager.stop)
        program = Program(extra_env=env, home=self.home)
        self.addCleanup(program.stop)
        return program

    def desktop_reports(self, server, origin, framed=False):
        return [r for r in server.reports()
                if r.get("kind") == "desktop" and r.get("origin") == origin and r.get("framed") == framed]

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().split()

    # --- clicks for real, at the page's own coordinates ------------------------------------------

    # --- tests ------------------------------------------------------------------------------------

    def test_workspace_page_calls_granted_and_own_commands(self):
        self.start()
        report = wait_for(lambda: self.desktop_reports(self.server, "http://localhost:3000"), what="desktop report")[0]
        r = results_of(report)
        self.assertEqual(r["version"], {"ok": True, "value": "0.1.6"})
        self.assertEqual(r["identifier"], {"ok": True, "value": "ai.korvane.velvix"})
        self.assertEqual(r["badge"], {"ok": True, "value": None})
        self.assertEqual(r["badgeInvalid"], {"ok": False, "error":
                         "invalid args `count` for command `set_badge_count`: invalid value: integer `-1`, expected u32"})
        self.assertEqual(r["windowState"], {"ok": True, "value": "Velvix"})
        self.assertEqual(r["setTitle"], {"ok": False, "error": "Command plugin:window|set_title not allowed by ACL"})
        self.assertEqual(r["event"], {"ok": True, "value": {"n": 1}})
        # An answer that looks like script arrives as a string and never runs.
        self.assertEqual(r["scriptText"], {"ok": True, "value": '");window.__pwned=1;("'})
        self.assertFalse(report["results"]["pwned"])

    def navigate_by_click(self, program, rect_name, server=None):
        """A real plain click on one of the page's links; the main window follows it."""
        server = server or self.server
        main = program.window("Velvix")
        wait_for(lambda: self.desktop_reports(self.server, "http://localhost:3000"), what="workspace report")
        layout = wait_for(lambda: [x for x in server.reports() if x["kind"] == "layout"], what="layout")[0]
        page = page_origin(server, main)
        # An ordinary link click: the window follows it (the page may be gone before it can report).
        click(server, page, layout["rects"][rect_name], wait=False)
        return main

    def test_page_of_another_origin_in_the_main_window(self):
        # The panel's "Public view" link leads to http://127.0.0.1:3000/…: another origin.
        program = self.start()
        main = self.navigate_by_click(program, "link-plain")
        report = wait_for(lambda: self.desktop_reports(self.server, "http://127.0.0.1:3000"),
                          what="other-origin report")[0]
        r = results_of(report)
        for name, key_ in [("version", "plugin:app|version"), ("identifier", "plugin:app|identifier"),
                           ("scriptText", "plugin:path|basename"), ("windowState", "plugin:window|title"),
                           ("event", "plugin:event|emit"), ("setTitle", "plugin:window|set_title")]:
            self.assertEqual(r[name], {"ok": False, "error": f"Command {key_} not allowed by ACL"}, name)
        self.assertEqual(r["badge"], {"ok": True, "value": None})
        self.assertEqual(self.opened_urls(), [])
        # open_settings works for it too: a real click on the panel's button.
        layout = wait_for(lambda: [x for x in self.server.reports()
                                   if x["kind"] == "layout" and x["href"].startswith("http://127.0.0.1:3000/")],
                          what="layout of the other-origin page")[0]
        page = page_origin(self.server, main)
        rects = layout["rects"]
        for _ in range(5):
            # The settings window is what counts. The page says what each click hit; when the layout
            # has moved since it was reported, aim again where the page now says the button is.
            before = len(self.server.reports())
            click(self.server, page, rects["open-settings"], wait=False)
            outcome = wait_for(lambda: ("opened" if program.windows("Velvix Settings") else None)
                               or [r for r in self.server.reports()[before:] if r["kind"] == "click"],
                               what="the settings window or a click report")
            if outcome == "opened":
                break
            if outcome[0].get("target") == "open-settings":
                program.window("Velvix Settings")
                break
            rects = outcome[0]["rects"]
        else:
            self.fail("the button was never hit")

    def test_page_of_a_second_server_in_the_main_window(self):
        # The address override points navigation at a second server on another port; Ctrl+2 goes there.
        other = DemoServer(port=0)
        self.addCleanup(other.stop)
        program = self.start(wm=True, VELVIX_APP_URL=other.base)
        main = program.window("Velvix")
        wait_for(lambda: self.desktop_reports(self.server, "http://localhost:3000"), what="workspace report")
        key(main, "ctrl+2")
        report = wait_for(lambda: self.desktop_reports(other, f"http://localhost:{other.port}"),
                          what="second-server report")[0]
        r = results_of(report)
        self.assertEqual(r["version"], {"ok": False, "error": "Command plugin:app|version not allowed by ACL"})
        self.assertEqual(r["badge"], {"ok": True, "value": None})

    def test_cross_origin_frame_inside_a_workspace_page_is_refused(self):
        program = self.start()
        self.navigate_by_click(program, "nav-inbox")  # the inbox embeds a frame from http://127.0.0.1:3000
        report = wait_for(lambda: self.desktop_reports(self.server, "http://127.0.0.1:3000", framed=True),
                          what="framed report")[0]
        r = results_of(report)
        self.assertEqual(r["version"], {"ok": False, "error": "Command plugin:app|version not allowed by ACL"})
        self.assertEqual(r["event"], {"ok": False, "error": "Command plugin:event|emit not allowed by ACL"})
        self.assertEqual(r["badge"], {"ok": True, "value": None})
        # The top-level page of the inbox, meanwhile, is served.
        top = wait_for(lambda: [x for x in self.desktop_reports(self.server, "http://localhost:3000")
                                if x["route"] == "inbox"], what="inbox report")[0]
        self.assertTrue(results_of(top)["version"]["ok"])

    def test_links_open_in_the_default_handler(self):
        # No window manager: openbox would take Alt+click for moving the window.
        program = self.start()
        main = program.window("Velvix")
        wait_for(lambda: self.desktop_reports(self.server, "http://localhost:3000"), what="workspace report")
        layout = wait_for(lambda: [x for x in self.server.reports() if x["kind"] == "layout"], what="layout")[0]
        rects = layout["rects"]
        page = page_origin(self.server, main)
        peer = "http://127.0.0.1:3000/__blank"
        public = "http://127.0.0.1:3000/api/go/dashboard?via=plain"

        # target=_blank: handed to the default handler; the window stays.
        c = click(self.server, page, rects["link-blank"])
        self.assertEqual((c["link"], c["defaultPrevented"]), ("link-blank", True))
        wait_for(lambda: f"{peer}?via=blank" in self.opened_urls(), what="handler called for the _blank link")

        # Ctrl+click on a plain link: the same.
        c = click(self.server, page, rects["link-plain"], modifier="ctrl")
        self.assertEqual((c["link"], c["defaultPrevented"]), ("link-plain", True))
        wait_for(lambda: public in self.opened_urls(), what="handler called for Ctrl+click")

        # A link inside a shadow tree, clicked on text inside it.
        c = click(self.server, page, rects["link-shadow"])
        self.assertTrue(c["defaultPrevented"])
        wait_for(lambda: f"{peer}?via=shadow" in self.opened_urls(), what="handler called for the shadow link")

        # A right click is left alone (and its menu closed again).
        c = click(self.server, page, rects["link-blank"], button=3)
        xdotool("key", "Escape")
        self.assertEqual(c["button"], 2)

        # The window navigated to none of those addresses.
        self.assertEqual([e["path"] for e in self.server.log() if "via=" in e["path"]], [])

        # A plain mailto: link goes to the mail program and the page stays (the next click below is
        # reported by this same page).
        mail = "mailto:support@korvane.ai?subject=Velvix"
        c = click(self.server, page, rects["link-mail"])
        self.assertEqual((c["link"], c["defaultPrevented"]), ("link-mail", False))
        wait_for(lambda: mail in self.opened_urls(), what="handler called for the mailto link")

        # Alt+click is left to the page and the engine: nothing reaches the handler.
        c = click(self.server, page, rects["link-blank"], modifier="alt")
        self.assertEqual((c["link"], c["defaultPrevented"]), ("link-blank", False))
        self.assertEqual(sorted(self.opened_urls()),
                         sorted([f"{peer}?via=blank", public, f"{peer}?via=shadow", mail]))
        self.assertEqual(len(program.windows("Velvix")), 1)


if __name__ == "__main__":
    unittest.main()
