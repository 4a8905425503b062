"""Downloads of the real program, watched from outside: the demo workspace's Exports page saves a
blob, an attachment, a zip, hostile names, a transfer the server cuts and a slow one; the user's own
files of the same names in ~/Downloads stay as they were, nothing half-written is left behind, and
a stand-in notification server on the test's session bus records what the user is told."""

import json
import os
import subprocess
import unittest
import urllib.request

import dbus

from harness import WorkspaceTestCase, click, end_process, key, page_origin, wait_for
from test_services import NotificationStandIn

USERS_OWN = b"the user's own file, not to be touched\n"


def listing(folder):
    """Every entry of `folder`, hidden ones included."""
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class Downloads(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.serve()
        self.downloads = os.path.join(self.home, "Downloads")

    def notifications(self):
        self.stand_in = NotificationStandIn()
        self.addCleanup(self.stand_in.stop)

    def start(self, **env):
        program = super().start(**env)
        main = program.window("Velvix")
        wait_for(lambda: self.server.loads_of("dashboard"), what="dashboard load report")
        return program, main

    def report(self, kind, since=0, **match):
        """The first `kind` report since `since` whose fields have the values of `match` (a download
        report's own field "what" among them)."""
        def found():
            return next((r for r in self.reports(kind, since) if all(r.get(k) == v for k, v in match.items())), None)
        return wait_for(found, 60, f"a {kind} report {match}")

    def exports_page(self, main):
        """The Exports page through the sidebar; where it sits and its elements."""
        layout = self.report("layout", route="dashboard")
        origin = page_origin(self.server, main, "dashboard")
        before = len(self.server.reports())
        click(self.server, origin, layout["rects"]["nav-exports"], wait=False)
        layout = self.report("layout", before, route="exports")
        return page_origin(self.server, main, "exports"), layout["rects"]

    def body_of(self, name):
        with urllib.request.urlopen(f"{self.server.base}/download/{name}", timeout=10) as r:
            return r.read()

    def notified(self, summary):
        return wait_for(lambda: next((n for n in self.stand_in.notified() if n["summary"] == summary), None), 30,
                        f"the notification {summary!r}; so far {self.stand_in.notified()!r}")

    def test_downloads_never_touch_the_users_files_and_leave_nothing_half_written(self):
        os.makedirs(self.downloads)
        for own in ("issues.csv", "report.csv", "attachments.zip", "escape.txt"):
            with open(os.path.join(self.downloads, own), "wb") as f:
                f.write(USERS_OWN)
        self.notifications()
        program, main = self.start()
        origin, rects = self.exports_page(main)

        csv = None
        # (element, the name it is saved under, its bytes)
        rows = [
            ("export-csv", "issues (1).csv", None),                 # a blob with download="issues.csv"
            ("download-report", "report (1).csv", self.body_of("weekly-report")),      # an attachment
            ("download-zip", "attachments (1).zip", self.body_of("attachments.zip")),  # a type not shown
            ("download-escape", "escape (1).txt", self.body_of("escape")),             # "../../escape.txt"
            ("download-control", None, self.body_of("control")),    # "a\x07b.txt": a safe name inside
        ]
        for element, saved, body in rows:
            with self.subTest(element):
                before_files = set(listing(self.downloads))
                before = len(self.server.reports())
                click(self.server, origin, rects[element], wait=False)
                if element == "export-csv":
                    body = self.report("download", before, what="export-csv")["text"].encode()
                new = wait_for(lambda: [n for n in set(listing(self.downloads)) - before_files
                                        if not n.startswith(".")], 30, f"the file of {element}")
                self.assertEqual(len(new), 1, new)
                name = new[0]
                if saved:
                    self.assertEqual(name, saved)
                self.assertFalse(any(ord(c) < 32 or c in "/\\" for c in name), name)
                path = os.path.join(self.downloads, name)
                wait_for(lambda: os.path.getsize(path) == len(body), 30, f"{name} complete")
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), body)
                self.notified(f"Downloaded {name}")
        for own in ("issues.csv", "report.csv", "attachments.zip", "escape.txt"):
            with open(os.path.join(self.downloads, own), "rb") as f:
                self.assertEqual(f.read(), USERS_OWN, own)
        self.assertFalse(os.path.exists(os.path.join(self.home, "escape.txt")))
        self.assertEqual([n for n in listing(self.downloads) if n.startswith(".")], [])

        # The notification offers the file and its folder.
        done = self.notified("Downloaded report (1).csv")
        self.assertEqual(done["actions"], ["default", "Open", "open", "Open", "show", "Show in Folder"])

        # A transfer the server cuts: nothing of it is left, and the user is told.
        before_files = listing(self.downloads)
        click(self.server, origin, rects["download-audit-log"], wait=False)
        failed = self.notified("Download failed")
        self.assertTrue(failed["body"].startswith("audit-log.txt: "), failed)
        self.assertEqual(listing(self.downloads), before_files)

        self.assertEqual(program.proc.poll(), None)

    def test_printing_after_a_blob_download_opens_the_print_dialog(self):
        # (After a download started by a link, WebKitGTK 2.50 itself ignores window.print() until the
        # page is loaded again: see the README.)
        self.notifications()
        program, main = self.start()
        origin, rects = self.exports_page(main)
        click(self.server, origin, rects["export-csv"], wait=False)
        wait_for(lambda: [n for n in listing(self.downloads) if not n.startswith(".")], 30, "the CSV")
        before = len(self.server.reports())
        click(self.server, origin, rects["print-page"], wait=False)
        self.report("print", before, step="asked")
        dialog = wait_for(lambda: program.windows("Print"), 30, "the print dialog")[0]
        key(dialog, "Escape")
        wait_for(lambda: not program.windows("Print"), 30, "the print dialog closed")
        self.assertEqual(program.proc.poll(), None)

    def test_dunst_shows_the_finished_download_with_its_actions(self):
        dunst = subprocess.Popen(["dunst"], env=dict(os.environ, HOME=self.home,
                                                     XDG_CONFIG_HOME=os.path.join(self.home, "config")),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, dunst)
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner("org.freedesktop.Notifications"), 30, "dunst on the bus")
        program, main = self.start()
        origin, rects = self.exports_page(main)
        click(self.server, origin, rects["download-report"], wait=False)

        def dunstctl(*args):
            return subprocess.run(["dunstctl", *args], capture_output=True, text=True, check=True, timeout=30).stdout
        wait_for(lambda: dunstctl("count", "displayed").strip() == "1", 30, "the notification on screen")
        dunstctl("close")
        history = wait_for(lambda: json.loads(dunstctl("history"))["data"][0], 10, "dunst's history")
        entry = {k: v["data"] for k, v in history[0].items()}
        self.assertEqual((entry["appname"], entry["summary"]), ("Velvix", "Downloaded report.csv"))
        self.assertEqual(entry["body"], f"Saved in {self.downloads}")
        self.assertEqual(dunst.poll(), None)
        self.assertEqual(program.stderr().count("download"), 0)  # told by the notification, not a line

    def test_quitting_during_a_download_leaves_nothing_and_needs_no_confirmation(self):
        self.notifications()
        program, main = self.start()
        origin, rects = self.exports_page(main)
        click(self.server, origin, rects["download-backup"], wait=False)
        wait_for(lambda: [n for n in listing(self.downloads) if n.startswith(".") and n.endswith(".part")], 30,
                 "the partial file")
        # A download that takes a while shows its progress, in one notification updated in place.
        progress = self.notified("Downloading backup.bin")
        self.assertRegex(progress["body"], r"^[0-9.]+ KB of 154 KB \([0-9]+%\)$")
        wait_for(lambda: [n for n in self.stand_in.notified() if n["summary"] == "Downloading backup.bin"
                          and n["replaces_id"] == progress["id"]], 30, "the progress updated in place")
        program.stop()  # SIGTERM: the orderly exit
        self.assertEqual(program.proc.returncode, 0)
        self.assertEqual(listing(self.downloads), [])

    def test_without_a_notification_server_each_download_is_one_line(self):
        # No session bus, so no notification server (a session bus would start one on demand).
        program, main = self.start(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        origin, rects = self.exports_page(main)
        click(self.server, origin, rects["download-report"], wait=False)
        line = program.wait_line("[velvix-desktop] downloaded report.csv to ")
        self.assertEqual(line, f"[velvix-desktop] downloaded report.csv to {self.downloads}/report.csv")
        click(self.server, origin, rects["download-audit-log"], wait=False)
        program.wait_line("[velvix-desktop] download of audit-log.txt failed: ")


if __name__ == "__main__":
    unittest.main()
