#!/usr/bin/env python3
"""The demo workspace: a small stand-in for the hosted Velvix workspace.

    python3 demo/server.py [--port 3000] [--host 127.0.0.1] [--quiet] [--sign-in required|auto|off]

Pages:
    GET /api/go/{dashboard,my-issues,inbox,new-issue,settings}   the workspace pages
    GET /assets/<file>                                            files of demo/site/
    GET /__blank                                                  an empty dark page
    GET /signin?next=<path>, POST /signin                         the sign-in page and its form
    GET /signout                                                  signs out, back to the sign-in page
    GET /media/<file>                                             files of --media-dir (none by default)

Sign-in, as a hosted workspace has it: a workspace page asked for without the session cookie
sends the visitor to /signin (303). Signing in sets the persistent session cookie
`velvix_session` (Max-Age 30 days, HttpOnly) and a cookie for this visit only, `velvix_visit`
(no expiry: it ends with the browser). --sign-in auto signs a visitor without the cookie in at
once (the same cookies, on the way through /signin), as a single sign-on would; --sign-in off
lets everyone in as the demo user without cookies (the end-to-end tests' default).

Hooks for end-to-end tests:
    GET  /__log      every request so far, oldest first: [{"method", "path", "user_agent", "cookies", "time"}]
                     ("cookies": the names of the cookies the request carried)
                     ("path" is the request target as sent, query included; "time" is seconds
                     since the epoch). The harness's own calls (/__log, /__reports, /__reset)
                     are not recorded, so the log shows only what the web view asked for.
    POST /__report   stores the JSON body (the page reports what it saw); 204
    GET  /__reports  every stored report, oldest first
    POST /__reset    clears the log and the reports; 204

The development build's update endpoint (see "Update endpoint" below):
    python3 demo/server.py --updates build/dev/test-ca [--update-port 3443]
                           [--offer-update VERSION INSTALLER]

Once listening it writes one line to stderr, "demo workspace on http://localhost:PORT" (--quiet
leaves it out; --port 0 picks a free port, and the line names it); with --updates a second one,
"update endpoint on https://localhost:PORT/latest.json". It writes nothing else, and stops
cleanly on SIGTERM or SIGINT.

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
import json
import mimetypes
import os
import signal
import ssl
import sys
import threading
import time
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
    "settings": ("Settings", "Settings", "Your profile, notifications and the desktop app."),
}

NAV = [
    ("dashboard", "Dashboard", "grid"),
    ("my-issues", "My Issues", "check"),
    ("inbox", "Inbox", "inbox"),
    ("new-issue", "New Issue", "plus"),
    ("settings", "Settings", "gear"),
]

# Feather-style outline icons, drawn with currentColor.
ICONS = {
    "grid": '<rect x="3" y="3" width="7" height="7" rx="1.5"/><rect x="14" y="3" width="7" height="7" rx="1.5"/>'
            '<rect x="3" y="14" width="7" height="7" rx="1.5"/><rect x="14" y="14" width="7" height="7" rx="1.5"/>',
    "check": '<circle cx="12" cy="12" r="9"/><path d="M8 12.5l2.5 2.5L16 9.5"/>',
    "inbox": '<path d="M3 13h5l1.5 3h5L16 13h5"/><path d="M5.5 5h13L21 13v6H3v-6z"/>',
    "plus": '<path d="M12 5v14M5 12h14"/>',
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
<body data-route="signin" class="signin-page">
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
  <p class="hint">Demo workspace: any password signs you in as Alex.</p>
</main>
<script>fetch("/__report", {{method: "POST", headers: {{"Content-Type": "application/json"}},
  body: JSON.stringify({{kind: "load", route: "signin", href: location.href}}), keepalive: true}}).catch(() => {{}});
document.getElementById("sign-in").focus();</script>
</body></html>
"""

MAX_REPORT_BYTES = 1 << 20
HARNESS_PATHS = {"/__log", "/__reports", "/__reset"}


class Journal:
    """What the tests read back: the request log and the page's reports."""

    def __init__(self):
        self._lock = threading.Lock()
        self._requests = []
        self._reports = []

    def record(self, method, path, user_agent, cookies=()):
        with self._lock:
            self._requests.append({"method": method, "path": path, "user_agent": user_agent, "cookies": list(cookies),
                                   "time": time.time()})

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


def render_page(route):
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
                        ("nav", "\n        ".join(nav)), ("content", content)):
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
        body = SIGN_IN_PAGE.format(next=html.escape(nxt, quote=True), user=html.escape(DEMO_USER, quote=True))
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

    def _send_json(self, value):
        self._send(HTTPStatus.OK, json.dumps(value).encode("utf-8"), "application/json")

    def _not_found(self, head=False):
        self._send(HTTPStatus.NOT_FOUND, NOT_FOUND_PAGE.encode("utf-8"), "text/html; charset=utf-8", head)

    # --- methods --------------------------------------------------------------------------------

    def do_GET(self, head=False):
        self._record()
        parts = urlsplit(self.path)
        path = parts.path
        if path.startswith(ROUTE_PREFIX) and path[len(ROUTE_PREFIX):] in ROUTES and not self._signed_in():
            self._redirect("/signin?next=" + quote(self.path, safe="/?=&"))
        elif path == "/signin":
            self._sign_in_page(parts.query, head)
        elif path == "/signout":
            self._redirect("/signin", (f"{SESSION_COOKIE}=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax",
                                       f"{VISIT_COOKIE}=; Max-Age=0; Path=/; SameSite=Lax"))
        elif path.startswith(ROUTE_PREFIX) and path[len(ROUTE_PREFIX):] in ROUTES:
            body = render_page(path[len(ROUTE_PREFIX):]).encode("utf-8")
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
        elif path == "/__reset":
            self._drain_body()
            self.server.journal.reset()
            self._send(HTTPStatus.NO_CONTENT)
        else:
            self._drain_body()
            self._not_found()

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

    def handle_error(self, request, client_address):
        pass  # a peer that hangs up mid-answer is not worth a traceback on stderr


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
    add_update_arguments(parser)
    args = parser.parse_args(argv)
    if args.offer_update and not args.updates:
        parser.error("--offer-update needs --updates")

    try:
        server = DemoServer((args.host, args.port), args.sign_in, args.media_dir)
    except OSError as e:
        print(f"demo workspace: cannot listen on {args.host}:{args.port}: {e.strerror or e}", file=sys.stderr)
        return 1

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    worker.start()
    if not args.quiet:
        print(f"demo workspace on http://localhost:{server.server_address[1]}", file=sys.stderr, flush=True)
    try:
        updates = start_update_endpoint(args)
    except OSError as e:
        print(f"demo workspace: cannot serve updates on {args.host}:{args.update_port}: {e.strerror or e}", file=sys.stderr)
        server.shutdown()
        server.server_close()
        return 1
    while not stop.wait(0.5):
        pass
    stop_update_endpoint(updates)
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
