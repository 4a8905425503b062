#!/usr/bin/env python3
"""The demo workspace: a small stand-in for the hosted Velvix workspace.

    python3 demo/server.py [--port 3000] [--host 127.0.0.1] [--quiet] [--sign-in required|auto|off]
                           [--sso-port 0]

Pages:
    GET /api/go/{dashboard,my-issues,inbox,new-issue,exports,settings}   the workspace pages
    GET /assets/<file>                                            files of demo/site/
    GET /__blank                                                  an empty dark page
    GET /signin?next=<path>, POST /signin                         the sign-in page and its form
    GET /signout                                                  signs out, back to the sign-in page
    POST /sso/callback                                            single sign-on: a provider's code to a session
    GET /download/<name>                                          the Exports page's downloads (see "Downloads")
    GET /media/<file>                                             files of --media-dir (none by default)

Sign-in, as a hosted workspace has it: a workspace page asked for without the session cookie
sends the visitor to /signin (303). Signing in sets the persistent session cookie
`velvix_session` (Max-Age 30 days, HttpOnly) and a cookie for this visit only, `velvix_visit`
(no expiry: it ends with the browser). --sign-in auto signs a visitor without the cookie in at
once (the same cookies, on the way through /signin), as a single sign-on would; --sign-in off
lets everyone in as the demo user without cookies (the end-to-end tests' default).

Single sign-on: the same process also plays the identity provider "Velvix SSO" on a port of its
own (--sso-port; 0, the default, picks a free one), always at http://127.0.0.1:SSO_PORT, so its
origin differs from the workspace's (http://localhost:PORT) even where the port numbers agree.
    GET  /authorize?origin=<workspace origin>&state=<state>   the provider's consent page (below); 400
                     with a short error page when `origin` is not the workspace's (http://localhost:PORT
                     or http://127.0.0.1:PORT) or `state` is not 8 to 128 of A-Z a-z 0-9 _ -
    POST /approve    JSON {"origin", "state"} -> 200 {"code"}: a code good for one sign-in within 5
                     minutes, for that origin and state; 400 {"error": "invalid_request"} otherwise
    GET  /probe      a page that tells whether it has the desktop bridge (window.__DESKTOP__) and,
                     if so, what invoke("plugin:app|version") gave (report "probe", below)
    POST /__report   as the workspace's: both servers keep one journal
    (anything else: 404.) The provider's requests are in the workspace's /__log too, marked
    "server": "sso".
The sign-in page's "Sign in with SSO" (#sso-signin) opens the consent page in a popup:
window.open("<provider>/authorize?origin=<page origin>&state=<random>", "velvix-sso",
"width=480,height=600,left=120,top=80"). Its "Approve" button (#sso-approve, focused: Return
presses it) asks /approve for a code, hands it to the opener with
window.opener.postMessage({type: "velvix-sso", state, code}, <workspace origin>) and closes the
popup; "Cancel" (#sso-cancel) posts {type: "velvix-sso", state, error: "access_denied"} and closes
it; "Check this browser" (#sso-check) leads to /probe. The sign-in page takes a message only from
the provider's origin with the state it sent, then posts {"code", "state", "next"} to
/sso/callback: 200 {"location": <where to go>} with the sign-in cookies when the code is one the
provider gave out for this state (and for the request's Origin, when it names one), not expired and
not used before (every code is spent by its first use, refused or not); 403 {"error":
"invalid_code"} otherwise; 400 {"error": "invalid_request"} for a body that is not such JSON. The
page then goes to that location.

Hooks for end-to-end tests:
    GET  /__log      every request so far, oldest first: [{"method", "path", "user_agent", "cookies", "time"}]
                     ("cookies": the names of the cookies the request carried)
                     ("path" is the request target as sent, query included; "time" is seconds
                     since the epoch). The harness's own calls (/__log, /__reports, /__reset)
                     are not recorded, so the log shows only what the web view asked for.
    POST /__report   stores the JSON body (the page reports what it saw); 204
    GET  /__reports  every stored report, oldest first
    POST /__reset    clears the log and the reports; 204

Reports the pages make (besides "load", "resize", "layout", "pointer", "click", "desktop", ...),
each with "route" and "href":
    "sso", step "opened"      the sign-in page's popup opened ({state}); "blocked": window.open gave null
           step "message"     a "velvix-sso" message came ({origin, accepted, reason: null | "origin" |
                              "state", error: null | "access_denied"})
           step "signed-in"   /sso/callback took the code ({location}); "refused": it did not ({status})
           step "closed"      the popup closed without a message taken
           step "unasked"     the dashboard with ?open-unasked=1 (the consent page) or ?open-unasked=probe (or --open-unasked)
                              (the probe) called window.open at load, with no user action ({opened: bool, url})
           step "authorize"   the consent page loaded ({opener: bool}); "approved" / "cancelled":
                              its buttons ({posted: bool: window.opener was there to post to})
    "probe"                   the probe page ({origin, desktop: bool, opener: bool, framed: bool,
                              call: null | {"ok": true, "value"} | {"ok": false, "error"}})
    "download", what ...      the Exports page's downloads, reported as they are clicked (see "Downloads")
    "print", step "asked"     the Exports page's Print button, before window.print(); "returned" after it
    "layout" of the sign-in page ({rects: {"sign-in", "sso-signin"}}) and its "pointer" report, unless framed;
                              the Exports page's element ids are in the workspace pages' "layout" rects
The server itself adds a report of kind "transfer" when it ends the body of a /download/ answer
({what, path, length: the Content-Length it announced, sent: bytes written, outcome: "complete" |
"cut" (the server stopped on purpose) | "aborted" (the client hung up)}).

Downloads (GET /download/<name>; HEAD gives the headers alone, and without a session they send the
visitor to the sign-in page as workspace pages do). Every body is the same bytes every time: "the
note of NAME" is the text "Velvix demo download: NAME" and a newline; "the filler of NAME" is the
lines "NAME 000000", "NAME 000001", ... (each ending in a newline) joined, cut to the length given:
    weekly-report     text/csv; charset=utf-8; Content-Disposition: attachment; filename="report.csv";
                      body REPORT_CSV: "week,opened,closed,ai_triaged", "2024-W21,41,38,88%",
                      "2024-W22,47,44,90%", "2024-W23,39,57,91%", each line ending in CRLF
    attachments.zip   application/zip, no Content-Disposition; a ZIP (stored, dated 1980-01-01) of
                      notes.txt (the note of attachments.zip) and report.csv (REPORT_CSV)
    escape            text/plain; attachment; filename="../../escape.txt"; the note of escape
    escape-encoded    text/plain; attachment; filename*=UTF-8''..%2F..%2Fescape-encoded.txt; the note of
                      escape-encoded
    control           text/plain; attachment; filename*=UTF-8''a%07b.txt; the note of control
    control-raw       text/plain; attachment; filename="a<BEL>b.txt" (a raw 0x07 in the header); the
                      note of control-raw
    audit-log         text/plain; attachment; filename="audit-log.txt"; announces Content-Length 65536,
                      sends the first 32768 bytes of the filler of audit-log and closes the connection
    backup?seconds=S&interval=I   application/octet-stream; attachment; filename="backup.bin"; a slow
                      transfer: round(S / I) chunks of 1024 bytes, one every I seconds, the first at once
                      (S: default 30, 0.1 to 3600; I: default 0.2, 0.01 to 10; 400 otherwise), announced
                      in Content-Length; the body is the filler of backup, that many bytes
The Exports page (/api/go/exports) links them (ids download-report, download-zip, download-escape,
download-escape-encoded, download-control, download-control-raw, download-audit-log,
download-backup; ?slow=S sets the backup link's seconds) and reports {kind: "download", what:
"report" | "zip" | "escape" | ... | "backup", url: the link's address} when one is clicked. Its
"Export CSV" button (#export-csv) saves the page's own CSV as issues.csv through a blob URL and
<a download> and reports {kind: "download", what: "export-csv", name: "issues.csv", text: <the
CSV>}; "Print" (#print-page) reports "print" and calls window.print(). Every workspace page names
the provider in <body data-sso-provider>.

The development build's update endpoint (see "Update endpoint" below):
    python3 demo/server.py --updates build/dev/test-ca [--update-port 3443]
                           [--offer-update VERSION INSTALLER]

Once listening it writes one line to stderr, "demo workspace on http://localhost:PORT" (--port 0
picks a free port, and the line names it), then "sso provider on http://127.0.0.1:SSO_PORT"; with
--updates a third one, "update endpoint on https://localhost:PORT/latest.json" (--quiet leaves
them all out). It writes nothing else, and stops cleanly on SIGTERM or SIGINT.

Update endpoint: a build with tests (the dev preset's too) asks https://localhost:3443/latest.json
for updates and trusts only its build folder's test CA (test-ca/). --updates FOLDER answers there
over HTTPS with FOLDER/server.pem and FOLDER/server.key (that CA's certificate for "localhost"):
    GET /latest.json   204 No Content: no update
    GET /installer     404
With --offer-update VERSION INSTALLER, /latest.json offers INSTALLER as VERSION for every platform
({"version", "notes", "pub_date", "url", "signature"}), /installer serves it, and the signature is
INSTALLER.minisig as minisign writes it (sign with the build folder's test-keys/velvix-test.key).
"""

import argparse
import base64
import datetime
import hashlib
import hmac
import html
import io
import json
import math
import mimetypes
import os
import re
import secrets
import signal
import ssl
import sys
import threading
import time
import zipfile
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from http.cookies import SimpleCookie
from urllib.parse import parse_qs, quote, unquote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
SITE_DIR = os.path.join(HERE, "site")
TEMPLATE_DIR = os.path.join(HERE, "templates")

ROUTE_PREFIX = "/api/go/"
ASSET_PREFIX = "/assets/"

# route -> (page title, heading, one-line description under the heading)
ROUTES = {
    "dashboard": ("Dashboard", "Good morning, Alex", "Here is what moved across your workspace since yesterday."),
    "my-issues": ("My Issues", "My Issues", "Everything assigned to you, sorted by what needs you first."),
    "inbox": ("Inbox", "Inbox", "Mentions, reviews and updates from the issues you follow."),
    "new-issue": ("New Issue", "New Issue", "Describe the problem; Velvix drafts the rest."),
    "exports": ("Exports", "Exports", "Reports to download, and files shared with the workspace."),
    "settings": ("Settings", "Settings", "Your profile, notifications and the desktop app."),
}

NAV = [
    ("dashboard", "Dashboard", "grid"),
    ("my-issues", "My Issues", "check"),
    ("inbox", "Inbox", "inbox"),
    ("new-issue", "New Issue", "plus"),
    ("exports", "Exports", "download"),
    ("settings", "Settings", "gear"),
]

# Feather-style outline icons, drawn with currentColor.
ICONS = {
    "grid": '<rect x="3" y="3" width="7" height="7" rx="1.5"/><rect x="14" y="3" width="7" height="7" rx="1.5"/>'
            '<rect x="3" y="14" width="7" height="7" rx="1.5"/><rect x="14" y="14" width="7" height="7" rx="1.5"/>',
    "check": '<circle cx="12" cy="12" r="9"/><path d="M8 12.5l2.5 2.5L16 9.5"/>',
    "inbox": '<path d="M3 13h5l1.5 3h5L16 13h5"/><path d="M5.5 5h13L21 13v6H3v-6z"/>',
    "plus": '<path d="M12 5v14M5 12h14"/>',
    "download": '<path d="M12 4v11"/><path d="M7 10l5 5 5-5"/><path d="M5 20h14"/>',
    "gear": '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1'
            'a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3'
            'l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1'
            'a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9'
            'a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1'
            'a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1'
            'a1.7 1.7 0 0 0-1.5 1z"/>',
}

BLANK_PAGE = (
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>blank</title>"
    "<style>html,body{margin:0;height:100%;background:#0a0a0a}</style></head><body></body></html>\n"
)

NOT_FOUND_PAGE = (
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Not found</title>"
    "<style>body{margin:0;height:100vh;display:grid;place-items:center;background:#0a0a0a;color:#8b8b93;"
    "font:15px system-ui,sans-serif}</style></head><body><p>404 &middot; This page does not exist.</p></body></html>\n"
)

SESSION_COOKIE = "velvix_session"
VISIT_COOKIE = "velvix_visit"
SESSION_MAX_AGE = 30 * 24 * 3600
DEMO_USER = "alex@acme.dev"
# The demo's own signing key: a session token is "<user>.<HMAC of the user>", so it stays valid
# across restarts of the server, as a real workspace's sessions do.
SESSION_KEY = b"velvix demo workspace sessions"

SIGN_IN_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="color-scheme" content="dark">
<title>Sign in · Velvix</title><link rel="icon" href="/assets/icon.svg" type="image/svg+xml">
<link rel="stylesheet" href="/assets/app.css"></head>
<body data-route="signin" class="signin-page" data-sso-provider="{provider}">
<main class="signin card">
  <img class="brand-mark" src="/assets/icon.svg" alt="" width="40" height="40">
  <h1>Sign in to Velvix</h1>
  <p class="lede">Acme Product workspace</p>
  <form method="post" action="/signin" class="form">
    <input type="hidden" name="next" value="{next}">
    <label class="field"><span>Email</span><input name="email" type="email" value="{user}" required></label>
    <label class="field"><span>Password</span><input name="password" type="password" value="demo" required></label>
    <button id="sign-in" class="btn btn-primary" type="submit" autofocus>Sign in</button>
  </form>
  <div class="divider" aria-hidden="true"><span>or</span></div>
  <button id="sso-signin" class="btn" type="button">Sign in with SSO</button>
  <p id="sso-status" class="hint" role="status" hidden></p>
  <p class="hint">Demo workspace: any password signs you in as Alex.</p>
</main>
<script src="/assets/signin.js" defer></script>
<script>fetch("/__report", {{method: "POST", headers: {{"Content-Type": "application/json"}},
  body: JSON.stringify({{kind: "load", route: "signin", href: location.href}}), keepalive: true}}).catch(() => {{}});
document.getElementById("sign-in").focus();</script>
</body></html>
"""

MAX_REPORT_BYTES = 1 << 20
HARNESS_PATHS = {"/__log", "/__reports", "/__reset"}

# --- single sign-on ---------------------------------------------------------------------------

SSO_HOST = "127.0.0.1"  # the provider's origin is http://127.0.0.1:SSO_PORT, never the workspace's
SSO_CODE_LIFETIME = 300
SSO_MAX_CODES = 1000
SSO_STATE = re.compile(r"[A-Za-z0-9_-]{8,128}")


class SsoCodes:
    """The codes the provider gave out: each signs one visit in, for the origin and state it was
    given for, within SSO_CODE_LIFETIME seconds."""

    def __init__(self):
        self._lock = threading.Lock()
        self._codes = {}  # code -> (origin, state, user, expiry on the monotonic clock)

    def issue(self, origin, state, user):
        code = secrets.token_urlsafe(24)
        with self._lock:
            now = time.monotonic()
            for old in [c for c, entry in self._codes.items() if entry[3] < now]:
                del self._codes[old]
            while len(self._codes) >= SSO_MAX_CODES:
                del self._codes[next(iter(self._codes))]  # the oldest
            self._codes[code] = (origin, state, user, now + SSO_CODE_LIFETIME)
        return code

    def redeem(self, code, state, origin=None):
        """The user `code` signs in, or None. A code is spent by its first use, refused or not."""
        with self._lock:
            entry = self._codes.pop(code, None)
        if entry is None or entry[3] < time.monotonic():
            return None
        if not hmac.compare_digest(entry[1].encode("utf-8"), state.encode("utf-8")):
            return None
        if origin is not None and origin != entry[0]:
            return None
        return entry[2]


def sso_page(name, **values):
    """One of the provider's pages (demo/templates/sso-NAME.html), its {{placeholders}} filled in
    with the values, escaped."""
    page = read_text(os.path.join(TEMPLATE_DIR, f"sso-{name}.html"))
    for key, value in values.items():
        page = page.replace("{{" + key + "}}", html.escape(value, quote=True))
    return page


# --- downloads --------------------------------------------------------------------------------

REPORT_CSV = (
    "week,opened,closed,ai_triaged\r\n"
    "2024-W21,41,38,88%\r\n"
    "2024-W22,47,44,90%\r\n"
    "2024-W23,39,57,91%\r\n"
).encode("utf-8")


def note(name):
    return f"Velvix demo download: {name}\n".encode("utf-8")


def filler(name, size, start=0):
    """Bytes `start` to `start + size` of the lines "NAME 000000\\n", "NAME 000001\\n", ... joined
    (each line as long as the others, so any stretch is made without the ones before it)."""
    line = len(name.encode("utf-8")) + 8
    first, last = start // line, (start + size + line - 1) // line
    text = "".join(f"{name} {i:06d}\n" for i in range(first, last)).encode("utf-8")
    return text[start - first * line:][:size]


def attachments_zip():
    """A small ZIP, the same bytes every time: stored entries dated 1980-01-01."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        for name, data in (("notes.txt", note("attachments.zip")), ("report.csv", REPORT_CSV)):
            entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            archive.writestr(entry, data)
    return out.getvalue()


def attachment(filename):
    return f'attachment; filename="{filename}"'


# name -> (Content-Type, Content-Disposition or None, body)
DOWNLOADS = {
    "weekly-report": ("text/csv; charset=utf-8", attachment("report.csv"), REPORT_CSV),
    "attachments.zip": ("application/zip", None, attachments_zip()),
    "escape": ("text/plain; charset=utf-8", attachment("../../escape.txt"), note("escape")),
    "escape-encoded": ("text/plain; charset=utf-8", "attachment; filename*=UTF-8''..%2F..%2Fescape-encoded.txt",
                       note("escape-encoded")),
    "control": ("text/plain; charset=utf-8", "attachment; filename*=UTF-8''a%07b.txt", note("control")),
    "control-raw": ("text/plain; charset=utf-8", attachment("a\x07b.txt"), note("control-raw")),
}
CUT_LENGTH = 65536  # announced; half of it is sent
SLOW_CHUNK = 1024
# query parameter -> (default, lowest, highest)
SLOW_LIMITS = {"seconds": (30.0, 0.1, 3600.0), "interval": (0.2, 0.01, 10.0)}


class Journal:
    """What the tests read back: the request log and the page's reports."""

    def __init__(self):
        self._lock = threading.Lock()
        self._requests = []
        self._reports = []

    def record(self, method, path, user_agent, cookies=(), server=None):
        entry = {"method": method, "path": path, "user_agent": user_agent, "cookies": list(cookies), "time": time.time()}
        if server:
            entry["server"] = server
        with self._lock:
            self._requests.append(entry)

    def add_report(self, report):
        with self._lock:
            self._reports.append(report)

    def requests(self):
        with self._lock:
            return list(self._requests)

    def reports(self):
        with self._lock:
            return list(self._reports)

    def reset(self):
        with self._lock:
            self._requests.clear()
            self._reports.clear()


def session_token(user):
    mac = hmac.new(SESSION_KEY, user.encode("utf-8"), hashlib.sha256).hexdigest()
    return f"{user}.{mac}"


def session_user(token):
    """The user a session token names, or None for a token this server did not make."""
    user, _, mac = (token or "").rpartition(".")
    return user if user and hmac.compare_digest(session_token(user), token) else None


def safe_next(value):
    """Where to go after signing in: a path of this server only, never another site."""
    if not value or not value.startswith("/") or value.startswith("//") or "\\" in value:
        return ROUTE_PREFIX + "dashboard"
    return value


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def render_page(route, sso_origin="", open_unasked=""):
    title, heading, lede = ROUTES[route]
    nav = []
    for key, label, icon in NAV:
        current = ' aria-current="page" class="nav-link active"' if key == route else ' class="nav-link"'
        nav.append(
            f'<a href="{ROUTE_PREFIX}{key}"{current} data-route="{key}">'
            f'<svg viewBox="0 0 24 24" aria-hidden="true">{ICONS[icon]}</svg><span>{label}</span></a>'
        )
    content = read_text(os.path.join(TEMPLATE_DIR, f"{route}.html"))
    layout = read_text(os.path.join(TEMPLATE_DIR, "layout.html"))
    for name, value in (("title", title), ("heading", heading), ("lede", lede), ("route", route),
                        ("sso", html.escape(sso_origin, quote=True)),
                        ("unasked", html.escape({"consent": "1", "probe": "probe"}.get(open_unasked, ""), quote=True)),
                        ("nav", "\n        ".join(nav)),
                        ("content", content)):
        layout = layout.replace("{{" + name + "}}", value)
    return layout


def asset_file(path):
    """The file of demo/site/ that an /assets/ path names, or None (never anything outside it)."""
    name = unquote(path[len(ASSET_PREFIX):])
    if not name or "\0" in name:
        return None
    root = os.path.realpath(SITE_DIR)
    full = os.path.realpath(os.path.join(root, name))
    if os.path.commonpath([root, full]) != root or not os.path.isfile(full):
        return None
    return full


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelvixDemo/1.0"
    sys_version = ""

    # --- plumbing -------------------------------------------------------------------------------

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # the request log lives in memory, not on stderr

    def _cookies(self):
        jar = SimpleCookie()
        try:
            jar.load(self.headers.get("Cookie", ""))
        except Exception:  # noqa: BLE001 - a malformed header counts as no cookies
            return {}
        return {name: morsel.value for name, morsel in jar.items()}

    def _record(self):
        target = urlsplit(self.path).path
        if target not in HARNESS_PATHS:
            self.server.journal.record(self.command, self.path, self.headers.get("User-Agent", ""),
                                       sorted(self._cookies()))

    def _signed_in(self):
        return self.server.sign_in == "off" or session_user(self._cookies().get(SESSION_COOKIE)) is not None

    def _redirect(self, location, cookies=()):
        self.send_response(HTTPStatus.SEE_OTHER)
        self.send_header("Location", location)
        for cookie in cookies:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Length", "0")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def _sign_in_cookies(self, user):
        return (f"{SESSION_COOKIE}={session_token(user)}; Max-Age={SESSION_MAX_AGE}; Path=/; HttpOnly; SameSite=Lax",
                f"{VISIT_COOKIE}=1; Path=/; SameSite=Lax")

    def _sign_in_page(self, query, head):
        nxt = safe_next(parse_qs(query).get("next", [""])[0])
        if self.server.sign_in == "auto":
            self._redirect(nxt, self._sign_in_cookies(DEMO_USER))
            return
        body = SIGN_IN_PAGE.format(next=html.escape(nxt, quote=True), user=html.escape(DEMO_USER, quote=True),
                                   provider=html.escape(self.server.sso_origin, quote=True))
        self._send(HTTPStatus.OK, body.encode("utf-8"), "text/html; charset=utf-8", head)

    def _sign_in_form(self):
        length = self._content_length()
        if length is None or length > 64 * 1024:
            self.close_connection = True
            self._send(HTTPStatus.BAD_REQUEST, b"bad form\n", "text/plain; charset=utf-8")
            return
        form = parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
        user = form.get("email", [""])[0].strip()
        if not user or not form.get("password", [""])[0]:
            self._redirect("/signin?next=" + quote(safe_next(form.get("next", [""])[0]), safe="/"))
            return
        self._redirect(safe_next(form.get("next", [""])[0]), self._sign_in_cookies(user))

    def _send(self, status, body=b"", content_type=None, head=False):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if body and not head:
            self.wfile.write(body)

    def _send_json(self, value, status=HTTPStatus.OK, cookies=()):
        body = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for cookie in cookies:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def _read_json(self):
        """The request's JSON body, or None (answered with 400 already) when it has none."""
        length = self._content_length()
        if length is None or length > 64 * 1024:
            self.close_connection = True
            self._send_json({"error": "invalid_request"}, HTTPStatus.BAD_REQUEST)
            return None
        try:
            value = json.loads(self.rfile.read(length).decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            value = None
        if not isinstance(value, dict):
            self._send_json({"error": "invalid_request"}, HTTPStatus.BAD_REQUEST)
            return None
        return value

    def _not_found(self, head=False):
        self._send(HTTPStatus.NOT_FOUND, NOT_FOUND_PAGE.encode("utf-8"), "text/html; charset=utf-8", head)

    # --- methods --------------------------------------------------------------------------------

    def do_GET(self, head=False):
        self._record()
        parts = urlsplit(self.path)
        path = parts.path
        page = path.startswith(ROUTE_PREFIX) and path[len(ROUTE_PREFIX):] in ROUTES
        if (page or path.startswith("/download/")) and not self._signed_in():
            self._redirect("/signin?next=" + quote(self.path, safe="/?=&"))
        elif path == "/signin":
            self._sign_in_page(parts.query, head)
        elif path == "/signout":
            self._redirect("/signin", (f"{SESSION_COOKIE}=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax",
                                       f"{VISIT_COOKIE}=; Max-Age=0; Path=/; SameSite=Lax"))
        elif path.startswith(ROUTE_PREFIX) and path[len(ROUTE_PREFIX):] in ROUTES:
            body = render_page(path[len(ROUTE_PREFIX):], self.server.sso_origin, self.server.open_unasked).encode("utf-8")
            self._send(HTTPStatus.OK, body, "text/html; charset=utf-8", head)
        elif path.startswith(ASSET_PREFIX):
            full = asset_file(path)
            if full is None:
                self._not_found(head)
                return
            with open(full, "rb") as f:
                body = f.read()
            kind = mimetypes.guess_type(full)[0] or "application/octet-stream"
            if kind.startswith("text/") or kind in ("application/javascript", "image/svg+xml"):
                kind += "; charset=utf-8"
            self._send(HTTPStatus.OK, body, kind, head)
        elif path.startswith("/media/"):
            self._media(path, head)
        elif path.startswith("/download/"):
            self._download(path[len("/download/"):], parts.query, head)
        elif path == "/__blank":
            self._send(HTTPStatus.OK, BLANK_PAGE.encode("utf-8"), "text/html; charset=utf-8", head)
        elif path == "/__log" and not head:
            self._send_json(self.server.journal.requests())
        elif path == "/__reports" and not head:
            self._send_json(self.server.journal.reports())
        else:
            self._not_found(head)

    def do_HEAD(self):
        self.do_GET(head=True)

    def do_POST(self):
        self._record()
        path = urlsplit(self.path).path
        if path == "/__report":
            self._receive_report()
        elif path == "/signin":
            self._sign_in_form()
        elif path == "/sso/callback":
            self._sso_callback()
        elif path == "/__reset":
            self._drain_body()
            self.server.journal.reset()
            self._send(HTTPStatus.NO_CONTENT)
        else:
            self._drain_body()
            self._not_found()

    def _sso_callback(self):
        """The sign-in page hands over the code the provider gave it: the session cookies when the
        provider gave that code out for this state (and this page's origin), not used before."""
        request = self._read_json()
        if request is None:
            return
        code, state, nxt = request.get("code"), request.get("state"), request.get("next", "")
        if not isinstance(code, str) or not isinstance(state, str) or not isinstance(nxt, str):
            self._send_json({"error": "invalid_request"}, HTTPStatus.BAD_REQUEST)
            return
        user = self.server.sso_codes.redeem(code, state, self.headers.get("Origin"))
        if user is None:
            self._send_json({"error": "invalid_code"}, HTTPStatus.FORBIDDEN)
            return
        self._send_json({"location": safe_next(nxt)}, cookies=self._sign_in_cookies(user))

    # --- downloads ------------------------------------------------------------------------------

    def _download(self, name, query, head):
        if name in DOWNLOADS:
            kind, disposition, body = DOWNLOADS[name]
            self._send_download(name, kind, disposition, len(body), [body], head)
        elif name == "audit-log":
            # The connection ends half-way through what was announced.
            body = filler("audit-log", CUT_LENGTH)[:CUT_LENGTH // 2]
            self.close_connection = True
            self._send_download(name, "text/plain; charset=utf-8", attachment("audit-log.txt"), CUT_LENGTH, [body], head,
                                outcome="cut")
        elif name == "backup":
            values = {}
            params = parse_qs(query)
            for key, (default, low, high) in SLOW_LIMITS.items():
                try:
                    values[key] = float(params[key][0]) if key in params else default
                except ValueError:
                    values[key] = math.nan
                if not low <= values[key] <= high:  # NaN fails too
                    limits = f"{key}: {low:g} to {high:g}\n".encode()
                    self._send(HTTPStatus.BAD_REQUEST, limits, "text/plain; charset=utf-8", head)
                    return
            length = max(1, round(values["seconds"] / values["interval"])) * SLOW_CHUNK
            pieces = (filler("backup", SLOW_CHUNK, start) for start in range(0, length, SLOW_CHUNK))
            self._send_download(name, "application/octet-stream", attachment("backup.bin"), length, pieces, head,
                                interval=values["interval"])
        else:
            self._not_found(head)

    def _send_download(self, name, kind, disposition, length, pieces, head, outcome="complete", interval=0.0):
        """Headers announcing `length` bytes, then `pieces` (one every `interval` seconds) and a
        "transfer" report of how it ended."""
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", kind)
        if disposition:
            self.send_header("Content-Disposition", disposition)
        self.send_header("Content-Length", str(length))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if head:
            return
        sent = 0
        due = time.monotonic()
        try:
            for piece in pieces:
                if sent:
                    due += interval
                    time.sleep(max(0.0, due - time.monotonic()))
                self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
        except OSError:  # the client hung up
            outcome = "aborted"
            self.close_connection = True
        self.server.journal.add_report({"kind": "transfer", "what": name, "path": self.path, "length": length,
                                        "sent": sent, "outcome": outcome})

    def _media(self, path, head):
        """A file of the media folder, with byte ranges as media players ask for them."""
        folder = self.server.media_dir
        name = unquote(path[len("/media/"):])
        full = os.path.realpath(os.path.join(folder, name)) if folder and name and "\0" not in name else None
        if not full or os.path.dirname(full) != os.path.realpath(folder) or not os.path.isfile(full):
            self._not_found(head)
            return
        with open(full, "rb") as f:
            data = f.read()
        kind = mimetypes.guess_type(full)[0] or "application/octet-stream"
        start, end = 0, len(data) - 1
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and "," not in ranged:
            first, _, last = ranged[6:].partition("-")
            try:
                start = int(first) if first else max(0, len(data) - int(last))
                end = min(int(last), len(data) - 1) if first and last else len(data) - 1
            except ValueError:
                start, end = 0, len(data) - 1
            if start > end or start >= len(data):
                self.send_response(HTTPStatus.REQUESTED_RANGE_NOT_SATISFIABLE)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(HTTPStatus.PARTIAL_CONTENT)
            self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
        else:
            self.send_response(HTTPStatus.OK)
        body = data[start:end + 1]
        self.send_header("Content-Type", kind)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def _content_length(self):
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            return None
        return length if length >= 0 else None

    def _drain_body(self):
        length = self._content_length()
        if length is None or length > MAX_REPORT_BYTES:
            self.close_connection = True
        elif length:
            self.rfile.read(length)

    def _receive_report(self):
        length = self._content_length()
        if length is None:
            self.close_connection = True
            self._send(HTTPStatus.BAD_REQUEST, b"bad Content-Length\n", "text/plain; charset=utf-8")
            return
        if length > MAX_REPORT_BYTES:
            self.close_connection = True
            self._send(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, b"report too large\n", "text/plain; charset=utf-8")
            return
        try:
            report = json.loads(self.rfile.read(length).decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self._send(HTTPStatus.BAD_REQUEST, b"report is not JSON\n", "text/plain; charset=utf-8")
            return
        self.server.journal.add_report(report)
        self._send(HTTPStatus.NO_CONTENT)


class DemoServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, sign_in="required", media_dir=None):
        super().__init__(address, Handler)
        self.journal = Journal()
        self.sign_in = sign_in
        self.media_dir = media_dir
        self.sso_codes = SsoCodes()
        self.sso_origin = ""  # the provider's, once it listens
        self.open_unasked = ""  # --open-unasked

    def handle_error(self, request, client_address):
        pass  # a peer that hangs up mid-answer is not worth a traceback on stderr


# --- the single sign-on provider ---------------------------------------------------------------

class SsoHandler(Handler):
    """The provider "Velvix SSO": its consent page, the codes it gives out, the probe page."""

    server_version = "VelvixDemoSSO/1.0"

    def _record(self):
        self.server.journal.record(self.command, self.path, self.headers.get("User-Agent", ""),
                                   sorted(self._cookies()), server="sso")

    def _registered(self, origin):
        """Whether `origin` is the workspace's: the only app this provider signs in to."""
        port = self.server.workspace.server_address[1]
        return origin in (f"http://localhost:{port}", f"http://127.0.0.1:{port}")

    def _page(self, status, body, head):
        self._send(status, body.encode("utf-8"), "text/html; charset=utf-8", head)

    def do_GET(self, head=False):
        self._record()
        parts = urlsplit(self.path)
        if parts.path == "/authorize":
            query = parse_qs(parts.query)
            origin, state = query.get("origin", [""])[0], query.get("state", [""])[0]
            if not self._registered(origin):
                refusal = sso_page("error", message="This app is not registered with Velvix SSO.")
                self._page(HTTPStatus.BAD_REQUEST, refusal, head)
            elif not SSO_STATE.fullmatch(state):
                refusal = sso_page("error", message="This sign-in request is incomplete.")
                self._page(HTTPStatus.BAD_REQUEST, refusal, head)
            else:
                self._page(HTTPStatus.OK, sso_page("authorize", origin=origin, state=state, user=DEMO_USER), head)
        elif parts.path == "/probe":
            self._page(HTTPStatus.OK, sso_page("probe"), head)
        else:
            self._not_found(head)

    def do_POST(self):
        self._record()
        path = urlsplit(self.path).path
        if path == "/__report":
            self._receive_report()
        elif path == "/approve":
            request = self._read_json()
            if request is None:
                return
            origin, state = request.get("origin"), request.get("state")
            if not isinstance(origin, str) or not isinstance(state, str) or not self._registered(origin) \
                    or not SSO_STATE.fullmatch(state):
                self._send_json({"error": "invalid_request"}, HTTPStatus.BAD_REQUEST)
                return
            self._send_json({"code": self.server.sso_codes.issue(origin, state, DEMO_USER)})
        else:
            self._drain_body()
            self._not_found()


class SsoServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, workspace):
        super().__init__((SSO_HOST, port), SsoHandler)
        self.workspace = workspace
        self.journal = workspace.journal
        self.sso_codes = workspace.sso_codes

    def handle_error(self, request, client_address):
        pass


# --- the development build's update endpoint --------------------------------------------------

class UpdateHandler(BaseHTTPRequestHandler):
    """/latest.json and /installer of the update endpoint; the server's `offer` is None (no
    update) or {"manifest": bytes, "installer": bytes}."""

    protocol_version = "HTTP/1.1"
    server_version = "VelvixDemoUpdates/1.0"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):
        path = urlsplit(self.path).path
        offer = self.server.offer
        if path == "/latest.json" and offer is None:
            self.send_response(HTTPStatus.NO_CONTENT)
            self.end_headers()
        elif path == "/latest.json":
            self._send(HTTPStatus.OK, offer["manifest"], "application/json")
        elif path == "/installer" and offer is not None:
            self._send(HTTPStatus.OK, offer["installer"], "application/octet-stream")
        else:
            self._send(HTTPStatus.NOT_FOUND, b"", "text/plain")

    def _send(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class UpdateServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that refuses the handshake or hangs up is not worth a traceback


def add_update_arguments(parser):
    parser.add_argument("--updates", metavar="FOLDER",
                        help="serve the update endpoint over HTTPS with FOLDER/server.pem and FOLDER/server.key")
    parser.add_argument("--update-port", type=int, default=3443, help="port of the update endpoint (default 3443)")
    parser.add_argument("--offer-update", nargs=2, metavar=("VERSION", "INSTALLER"),
                        help="offer INSTALLER (signed: INSTALLER.minisig) as VERSION instead of no update")


def read_offer(version, installer, port):
    """The manifest and installer of --offer-update; OSError when a file cannot be read."""
    with open(installer, "rb") as f:
        data = f.read()
    with open(installer + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode("ascii")
    manifest = {
        "version": version,
        "notes": "An update offered by the demo workspace",
        "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
        "url": f"https://localhost:{port}/installer",
        "signature": signature,
    }
    return {"manifest": json.dumps(manifest).encode("utf-8"), "installer": data}


def start_update_endpoint(args):
    """The update endpoint of --updates, serving on a thread of its own; None without the flag.
    Raises OSError (or ssl.SSLError, one of them) when it cannot be set up."""
    if not args.updates:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.updates, "server.pem"), os.path.join(args.updates, "server.key"))
    server = UpdateServer((args.host, args.update_port), UpdateHandler)
    try:
        port = server.server_address[1]
        server.offer = read_offer(args.offer_update[0], args.offer_update[1], port) if args.offer_update else None
        # The handshake happens in each request's thread, so a client that stalls in it holds up no one.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    except OSError:
        server.server_close()
        raise
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    if not args.quiet:
        print(f"update endpoint on https://localhost:{port}/latest.json", file=sys.stderr, flush=True)
    return server


def stop_update_endpoint(server):
    if server is not None:
        server.shutdown()
        server.server_close()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serve the demo Velvix workspace.")
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--quiet", action="store_true", help="do not announce the address")
    parser.add_argument("--sign-in", choices=("required", "auto", "off"), default="required",
                        help="required: the sign-in page; auto: visitors are signed in at once; off: no sign-in")
    parser.add_argument("--media-dir", help="a folder whose files are served under /media/ (the tour video)")
    parser.add_argument("--sso-port", type=int, default=0,
                        help="port of the single sign-on provider on 127.0.0.1 (default 0: a free one)")
    parser.add_argument("--open-unasked", choices=("consent", "probe"),
                        help="the dashboard opens the provider's consent or probe page at load, with no click "
                             "(as ?open-unasked= does): what a popup blocker stops")
    add_update_arguments(parser)
    args = parser.parse_args(argv)
    if args.offer_update and not args.updates:
        parser.error("--offer-update needs --updates")

    try:
        server = DemoServer((args.host, args.port), args.sign_in, args.media_dir)
    except OSError as e:
        print(f"demo workspace: cannot listen on {args.host}:{args.port}: {e.strerror or e}", file=sys.stderr)
        return 1
    try:
        sso = SsoServer(args.sso_port, server)
    except OSError as e:
        print(f"demo workspace: cannot listen on {SSO_HOST}:{args.sso_port} for the sso provider: {e.strerror or e}",
              file=sys.stderr)
        server.server_close()
        return 1
    server.sso_origin = f"http://{SSO_HOST}:{sso.server_address[1]}"
    server.open_unasked = args.open_unasked or ""

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    for each in (server, sso):
        threading.Thread(target=each.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    if not args.quiet:
        print(f"demo workspace on http://localhost:{server.server_address[1]}", file=sys.stderr, flush=True)
        print(f"sso provider on {server.sso_origin}", file=sys.stderr, flush=True)
    try:
        updates = start_update_endpoint(args)
    except OSError as e:
        print(f"demo workspace: cannot serve updates on {args.host}:{args.update_port}: {e.strerror or e}", file=sys.stderr)
        for each in (sso, server):
            each.shutdown()
            each.server_close()
        return 1
    while not stop.wait(0.5):
        pass
    stop_update_endpoint(updates)
    for each in (sso, server):
        each.shutdown()
        each.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
