"""Windows a page opens (window.open), watched from outside the real program: the demo workspace's
"Sign in with SSO" opens its provider (a second local origin) in a popup that posts the result back
through window.opener and closes itself; a popup's page reaches no page command; popups go with the
main window; and window.open without a user's action stays blocked."""

import subprocess
import unittest

from harness import WorkspaceTestCase, click, key, page_origin, wait_for, xdotool


def windows_of(program):
    """The program's mapped top-level X windows with their titles."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.proc.pid), "--name", "."],
                       capture_output=True, text=True)
    out = {}
    for w in r.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
        out[int(w)] = name
    return out


class Popups(WorkspaceTestCase):
    def report(self, kind, since=0, timeout=60, **match):
        return self.wait_report(kind, since, None, timeout, **match)

    def open_sso(self, program, main):
        """Clicks "Sign in with SSO" on the sign-in page; the popup's X window."""
        layout = self.report("layout", route="signin")
        origin = page_origin(self.server, main, "signin")
        before = set(windows_of(program))
        click(self.server, origin, layout["rects"]["sso-signin"], wait=False)
        self.report("sso", step="opened")
        return wait_for(lambda: next((w for w in windows_of(program) if w not in before), None), 30, "the popup")

    def test_single_sign_on_through_a_popup(self):
        self.serve(sign_in="required")
        program = self.start()
        main = program.window("Velvix")
        popup = self.open_sso(program, main)
        authorize = self.report("sso", step="authorize")
        self.assertTrue(authorize["opener"], authorize)  # window.opener is there
        wait_for(lambda: windows_of(program).get(popup) == "Sign in · Velvix SSO", 30, "the popup's title from its page")
        geometry = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", popup).stdout.split())
        self.assertEqual((int(geometry["WIDTH"]), int(geometry["HEIGHT"])), (480, 600))  # its features string

        key(popup, "Return")  # Approve
        message = self.report("sso", step="message")
        self.assertTrue(message["accepted"], message)
        self.report("sso", step="signed-in")
        self.report("load", route="dashboard")
        wait_for(lambda: popup not in windows_of(program), 30, "the popup closed by its page")
        # The same session: the dashboard was asked for with the cookie the popup's flow set.
        dash = [e for e in self.server.log() if e["path"] == "/api/go/dashboard"]
        self.assertIn("velvix_session", dash[-1]["cookies"])
        self.assertEqual(program.proc.poll(), None)
        self.assertEqual(program.stderr().count("\n"), len(program.lines()))

    def test_a_popups_page_reaches_no_command_and_goes_with_the_main_window(self):
        self.serve(sign_in="required")
        program = self.start()
        main = program.window("Velvix")
        popup = self.open_sso(program, main)
        self.report("sso", step="authorize")
        # The consent page's "Check" link: the provider's probe page tries the bridge.
        key(popup, "Tab")
        key(popup, "Tab")
        key(popup, "Return")
        probe = self.report("probe")
        self.assertFalse(probe["desktop"], probe)
        self.assertIsNone(probe["call"], probe)

        # The user closes the main window: the popup goes with it and the program ends as always.
        xdotool("windowclose", main)
        self.assertEqual(program.wait_exit(), 0)
        self.assertNotIn(popup, windows_of(program) if program.proc.poll() is None else {})

    def test_window_open_without_a_users_action_stays_blocked(self):
        self.serve(extra=("--open-unasked", "consent"))
        program = self.start()
        program.window("Velvix")
        unasked = self.report("sso", step="unasked")
        self.assertFalse(unasked["opened"], unasked)
        self.assertEqual(set(windows_of(program).values()), {"Velvix"})


if __name__ == "__main__":
    unittest.main()
