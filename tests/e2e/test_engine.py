"""The web engine's everyday duties, watched from outside the real program: the workspace's sign-in
kept across starts (the demo server's log shows which cookies each request carried), a web process
that dies or hangs (killed or stopped from outside), permission prompts answered with the keyboard
and remembered across starts, spell checking (its red marks on a screenshot) and an MP4 that plays
(the page reports its progress)."""

import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from harness import WorkspaceTestCase, activate, click, deselect, key, page_origin, page_text, wait_for, xdotool

OUT_DIR = os.environ.get("VELVIX_E2E_OUT") or tempfile.gettempdir()
DIALOG = "Permission request"


def descendants(pid):
    """Every process below `pid`, with its command name."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        p, pp, comm = line.split(None, 2)
        children.setdefault(int(pp), []).append((int(p), comm.strip()))
    found, todo = [], [pid]
    while todo:
        for child, comm in children.get(todo.pop(), []):
            found.append((child, comm))
            todo.append(child)
    return found


def screenshot(window, name):
    """The screen once `window`'s middle is painted (more than its plain background), kept in the
    test's output folder."""
    def painted():
        r = subprocess.run(["import", "-window", str(window), "-gravity", "center", "-crop", "50%x50%+0+0", "+repage",
                            "-format", "%k", "info:"], capture_output=True, text=True)
        return r.stdout.strip().isdigit() and int(r.stdout) > 10
    wait_for(painted, 60, "the page painted", interval=0.3)
    os.makedirs(OUT_DIR, exist_ok=True)
    path = os.path.join(OUT_DIR, name)
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def web_processes(program):
    return [p for p, comm in descendants(program.proc.pid) if comm.startswith("WebKitWebProces")]


CLIPBOARD_OWNER = """
import sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
Gtk.init_check()
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
print("ready", flush=True)
Gtk.main()
"""


class Engine(WorkspaceTestCase):
    def desktop_ok(self, since):
        """The dashboard's bridge checks, made since report `since`, all answered."""
        report = self.wait_report("desktop", since, "the page bridge's answers")
        self.assertTrue(report["results"]["version"]["ok"], report)
        self.assertTrue(report["results"]["event"]["ok"], report)

    def new_issue(self, program, main):
        """The New Issue page through the menu's Ctrl+N, and where it sits on the screen."""
        before = len(self.server.reports())
        key(main, "ctrl+n")
        layout = self.wait_report("layout", before, route="new-issue")
        return page_origin(self.server, main, "new-issue"), layout["rects"]

    def test_sign_in_is_kept_across_starts_and_session_cookies_are_not(self):
        self.serve(sign_in="required")
        program = self.start()
        main = program.window("Velvix")
        self.wait_report("load", route="signin")
        key(main, "Return")  # the focused "Sign in" button, the demo's password filled in
        self.wait_report("load", route="dashboard")
        dash = [e for e in self.server.log() if e["path"] == "/api/go/dashboard"]
        self.assertEqual(dash[-1]["cookies"], ["velvix_session", "velvix_visit"])
        jar = os.path.join(self.home, "data", "ai.korvane.velvix", "webkit", "cookies.sqlite")
        self.assertEqual(stat.S_IMODE(os.stat(jar).st_mode), 0o600)
        program.stop()
        self.assertEqual(program.proc.returncode, 0, program.stderr())

        self.server.reset()
        again = self.start()
        again.window("Velvix")
        self.wait_report("load", route="dashboard")
        log = self.server.log()
        self.assertEqual([e["path"] for e in log if e["path"].startswith("/signin")], [])
        first = next(e for e in log if e["path"] == "/api/go/dashboard")
        # The persistent session came back; the cookie of the last visit ended with it.
        self.assertEqual(first["cookies"], ["velvix_session"])

    def test_a_dead_page_comes_back_and_a_second_death_shows_the_built_in_page(self):
        self.serve()
        program = self.start()
        main = program.window("Velvix")
        self.wait_report("load", route="dashboard")
        self.desktop_ok(0)
        victims = wait_for(lambda: web_processes(program), 30, "the web process")

        before = len(self.server.reports())
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        program.wait_line("[velvix-desktop] web process of window main crashed: reloading "
                          "http://localhost:3000/api/go/dashboard")
        self.wait_report("load", before, "the dashboard back by itself", route="dashboard")
        self.desktop_ok(before)

        # Twice in a short time: the built-in page, whose Reload brings the dashboard back.
        for pid in wait_for(lambda: [p for p in web_processes(program) if p not in victims], 30, "a new web process"):
            os.kill(pid, signal.SIGKILL)
        program.wait_line("[velvix-desktop] web process of window main crashed again: showing the built-in page")
        text = wait_for(lambda: (lambda t: t if "This page stopped working" in t else None)(page_text(main)), 60,
                        "the built-in page", interval=0.5)
        self.assertIn("http://localhost:3000/api/go/dashboard", text)
        deselect(main)
        screenshot(main, "page-stopped.png")
        before = len(self.server.reports())
        activate(main)
        xdotool("key", "--clearmodifiers", "Tab")
        xdotool("key", "--clearmodifiers", "Return")
        self.wait_report("load", before, "the dashboard after the built-in page's Reload", route="dashboard")
        self.desktop_ok(before)

    def test_reload_ends_a_web_process_that_stopped_answering(self):
        self.serve()
        program = self.start()
        main = program.window("Velvix")
        self.wait_report("load", route="dashboard")
        stuck = wait_for(lambda: web_processes(program), 30, "the web process")
        for pid in stuck:
            os.kill(pid, signal.SIGSTOP)
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in stuck if os.path.exists(f"/proc/{p}")])
        before = len(self.server.reports())

        # The user presses Ctrl+R until the page is back: at first the engine may not have noticed yet
        # that the page stopped answering.
        def reloaded():
            if not self.reports("load", before):
                key(main, "ctrl+r")
                return None
            return True
        wait_for(reloaded, 60, "the dashboard after Reload", interval=2)
        wait_for(lambda: not any(os.path.exists(f"/proc/{p}") and open(f"/proc/{p}/stat").read().split()[2] != "Z"
                                 for p in stuck), 30, "the stopped web process ended")
        self.assertNotIn("crashed", program.stderr())

    def test_permission_prompts_are_asked_once_per_origin_and_kind(self):
        self.serve()
        owner = subprocess.Popen(["/usr/bin/python3", "-c", CLIPBOARD_OWNER, "copied text"], stdout=subprocess.PIPE,
                                 text=True)
        self.addCleanup(lambda: (owner.kill(), owner.wait(), owner.stdout.close()))
        self.assertEqual(owner.stdout.readline().strip(), "ready")

        def dictate_and_paste(program, main, answers):
            """Clicks Dictate, then Paste; `answers`: the key for each dialog, None where none may come."""
            origin, rects = self.new_issue(program, main)
            results = []
            for button, kind, answer in (("dictate", "dictate", answers[0]), ("paste-clip", "paste", answers[1])):
                before = len(self.server.reports())
                click(self.server, origin, rects[button], wait=False)
                if answer:
                    dialog = program.window(DIALOG)
                    key(dialog, answer)
                report = self.wait_report(kind, before)
                if answer is None:
                    self.assertEqual(program.windows(DIALOG), [], f"{kind} asked again")
                results.append(report)
            return results

        program = self.start()
        main = program.window("Velvix")
        self.wait_report("load", route="dashboard")
        mic, paste = dictate_and_paste(program, main, ("alt+d", "alt+a"))
        self.assertEqual((mic["result"], mic["state"]), ("NotAllowedError", "denied"))
        self.assertEqual(paste, {**paste, "ok": True, "text": "copied text"})
        with open(os.path.join(self.home, "config", "ai.korvane.velvix", "permissions.json")) as f:
            stored = json.load(f)
        self.assertEqual(stored, {"http://localhost:3000": {"clipboard-read": "granted", "microphone": "denied"}})
        program.stop()

        # The next start asks nothing: the answers were kept.
        program = self.start()
        main = program.window("Velvix")
        mic, paste = dictate_and_paste(program, main, (None, None))
        self.assertEqual((mic["result"], mic["state"]), ("NotAllowedError", "denied"))
        self.assertTrue(paste["ok"], paste)
        program.stop()

        # Forgotten (the file gone): asked again, and Allow gives a stream; Esc on the clipboard denies.
        os.remove(os.path.join(self.home, "config", "ai.korvane.velvix", "permissions.json"))
        program = self.start()
        main = program.window("Velvix")
        mic, paste = dictate_and_paste(program, main, ("alt+a", "Escape"))
        self.assertEqual((mic["result"], mic["state"]), ("granted", "granted"))
        self.assertEqual((paste["ok"], paste["error"]), (False, "NotAllowedError"))

    def test_spell_checking_and_an_mp4_that_plays(self):
        media = tempfile.mkdtemp(prefix="velvix-media-")
        self.addCleanup(shutil.rmtree, media, True)
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=90", "!",
                        "video/x-raw,width=320,height=180,framerate=30/1", "!", "x264enc", "!", "h264parse", "!",
                        "mp4mux", "name=mux", "!", "filesink", f"location={media}/tour.mp4",
                        "audiotestsrc", "num-buffers=130", "!", "audioconvert", "!", "avenc_aac", "!", "aacparse", "!",
                        "mux."], check=True, timeout=60)
        self.serve(media_dir=media)
        program = self.start()
        main = program.window("Velvix")
        self.wait_report("load", route="dashboard")
        before = len(self.server.reports())
        origin, rects = self.new_issue(program, main)
        video = self.wait_report("video", before, "the tour video playing")
        self.assertIn(video["canPlay"], ("probably", "maybe"))
        self.assertGreaterEqual(video.get("currentTime", 0), 0.5, video)

        click(self.server, origin, rects["issue-title"])
        xdotool("type", "--delay", "20", "Teh qiuck brwon fox ")
        title = rects["issue-title"]
        crop = f"{int(title['width'])}x{int(title['height'])}+{int(origin[0] + title['x'])}+{int(origin[1] + title['y'])}"
        shot = os.path.join(OUT_DIR, "spelling.png")
        os.makedirs(OUT_DIR, exist_ok=True)

        def red_marks():
            subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", shot], check=True)
            # Pixels clearly red: the engine's marks under misspelt words.
            out = subprocess.run(["convert", shot, "-fx", "(r>0.6 && g<0.35 && b<0.35) ? 1 : 0", "-format",
                                  "%[fx:mean*w*h]", "info:"], capture_output=True, text=True).stdout
            return float(out or 0) >= 6
        wait_for(red_marks, 30, "red marks under the misspelt words", interval=0.5)


if __name__ == "__main__":
    unittest.main()
