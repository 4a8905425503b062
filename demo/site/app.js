// Velvix demo workspace: page behaviour and the reports the end-to-end tests read.
(() => {
  "use strict";

  const route = document.body ? document.body.dataset.route || null : null;

  // ---- reports -------------------------------------------------------------------------------
  // Each report goes to this page's own server (POST /__report), which keeps it for the tests.

  function report(kind, extra) {
    const body = Object.assign({
      kind,
      route,
      href: location.href,
      userAgent: navigator.userAgent,
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      devicePixelRatio: window.devicePixelRatio,
    }, extra || {});
    return fetch("/__report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      keepalive: true,
    }).catch(() => {});  // a page served without the test hooks still works
  }

  // ---- desktop panel -------------------------------------------------------------------------
  // Inside the desktop app the page bridge is window.__DESKTOP__ (see docs/bridge.md). The page
  // asks the app for a few things, lists the answers in the #desktop-panel aside and reports them
  // (kind "desktop"); the panel also offers links that open in the browser and a settings button.

  const framed = window.top !== window;

  // The Exports page's controls: "download-<what>" links the server answers with a file.
  const EXPORT_IDS = ["export-csv", "download-report", "download-zip", "download-escape", "download-escape-encoded",
                      "download-control", "download-control-raw", "download-audit-log", "download-backup", "print-page"];

  const desktop = {
    panel: document.getElementById("desktop-panel"),
    list: document.getElementById("desktop-results"),

    bridge() {
      return window.__DESKTOP__ || null;
    },

    show(name, value, isError) {
      if (!this.panel || !this.list) return;
      const item = document.createElement("li");
      if (isError) item.className = "error";
      const label = document.createElement("span");
      label.textContent = name;
      const result = document.createElement("code");
      result.textContent = typeof value === "string" ? value : JSON.stringify(value);
      item.append(label, result);
      this.list.append(item);
      this.panel.hidden = false;
    },

    // One call: {ok, value} or {ok: false, error}, shown in the panel unless it is one of the
    // probes that only the end-to-end tests read (expected refusals and hostile-looking texts).
    async ask(name, cmd, args, shown = true) {
      try {
        const value = await this.bridge().invoke(cmd, args);
        if (shown) this.show(name, value === null ? "null" : value, false);
        return { ok: true, value };
      } catch (error) {
        if (shown) this.show(name, String(error), true);
        return { ok: false, error };
      }
    },

    // Links that leave the workspace: they open in the default browser (target _blank, or Ctrl or
    // Shift held), one of them inside a shadow tree.
    addLinks() {
      if (!this.panel || framed || document.getElementById("open-settings")) return;
      // The same demo server under another name: another origin, as a browser counts them.
      const peerBase = `${location.protocol}//127.0.0.1:${location.port || "80"}`;
      const peer = `${peerBase}/__blank`;
      const box = document.createElement("div");
      box.className = "desktop-links";
      box.style.cssText = "display:flex;flex-wrap:wrap;align-items:center;gap:10px;padding:8px 14px 12px";
      box.innerHTML =
        `<a id="link-blank" href="${peer}?via=blank" target="_blank"><span>Status page ↗</span></a>` +
        `<a id="link-plain" href="${peerBase}/api/go/dashboard?via=plain">Public view</a>` +
        `<a id="link-mail" href="mailto:support@korvane.ai?subject=Velvix">Mail support</a>` +
        `<span id="shadow-host"></span>` +
        `<button id="open-settings" class="btn" type="button">Desktop settings</button>`;
      const root = box.querySelector("#shadow-host").attachShadow({ mode: "open" });
      root.innerHTML = `<a id="link-shadow" href="${peer}?via=shadow" target="_blank"><b>Help centre ↗</b></a>`;
      box.querySelector("#open-settings").addEventListener("click", () => this.ask("open_settings", "open_settings", {}));
      this.panel.insertBefore(box, this.list);  // above the results, so it stays on screen
      this.panel.hidden = false;
    },

    // Where the panel's controls are, for tests that click them for real: page coordinates, and
    // (on the first pointer move) where the page sits on the screen.
    layoutRects() {
      const rect = (el) => {
        const r = el.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      };
      const ids = ["link-blank", "link-plain", "link-mail", "open-settings", "dictate", "paste-clip", "issue-title",
                   ...EXPORT_IDS];
      const rects = {};
      for (const id of ids) {
        const el = document.getElementById(id);
        if (el) rects[id] = rect(el);
      }
      for (const name of ["inbox", "exports"]) {
        const link = document.querySelector(`.nav a[data-route="${name}"]`);
        if (link) rects[`nav-${name}`] = rect(link);
      }
      const shadow = document.getElementById("shadow-host");
      if (shadow && shadow.shadowRoot) rects["link-shadow"] = rect(shadow.shadowRoot.querySelector("b"));
      return rects;
    },

    reportLayout() {
      // Only once the page has loaded: before its style sheet applies, the panel can sit thousands
      // of pixels further down than where it ends up.
      if (document.readyState !== "complete") {
        window.addEventListener("load", () => this.reportLayout(), { once: true });
        return;
      }
      report("layout", { rects: this.layoutRects() });
      window.addEventListener("mousemove", (e) => {
        report("pointer", { screenLeft: e.screenX - e.clientX, screenTop: e.screenY - e.clientY });
      }, { once: true });
      // Added after the app's own window listeners: sees what became of each click.
      window.addEventListener("click", (e) => {
        const a = e.composedPath().find((n) => n instanceof Element && n.nodeName.toUpperCase() === "A");
        // What was hit, and where things are now (layout can move after the first report).
        const hit = e.target instanceof Element ? e.target.closest("[id]") : null;
        report("click", { link: a ? a.id : null, target: hit ? hit.id : null, defaultPrevented: e.defaultPrevented,
                          button: e.button, rects: this.layoutRects() });
      });
      window.addEventListener("contextmenu", (e) => report("contextmenu", { button: e.button }));
    },

    async runDesktopChecks() {
      const bridge = this.bridge();
      const state = document.getElementById("desktop-state");
      if (!bridge) return;
      if (state) state.textContent = "Desktop app";
      const results = {
        version: await this.ask("App version", "plugin:app|version", {}),
        identifier: await this.ask("Identifier", "plugin:app|identifier", {}),
        badge: await this.ask("Badge", "set_badge_count", { count: 3 }),
        badgeInvalid: await this.ask("Badge (invalid)", "set_badge_count", { count: -1 }, false),
        // A text that would run if an answer were ever treated as script.
        scriptText: await this.ask("Path", "plugin:path|basename", { path: '/tmp/");window.__pwned=1;("' }, false),
        windowState: await this.ask("Window title", "plugin:window|title", {}),
        setTitle: await this.ask("Rename window", "plugin:window|set_title", { title: "x" }, false),
      };
      let unlisten = null;
      const heard = new Promise((resolve) => {
        bridge.listen("demo://ping", (e) => resolve(e.payload)).then((stop) => { unlisten = stop; },
          (error) => resolve({ refused: String(error) }));
      });
      const emitted = await this.ask("Event", "plugin:event|emit", { event: "demo://ping", payload: { n: 1 } }, false);
      results.event = emitted.ok ? { ok: true, value: await heard } : emitted;
      if (unlisten) await unlisten();
      results.pwned = window.__pwned === undefined ? false : true;
      report("desktop", { framed, origin: location.origin, results });
      this.addLinks();
      if (!framed) this.reportLayout();
    },
  };

  // The inbox shows a preview embedded from another origin: the bridge refuses that frame's calls.
  function embedPeer() {
    if (route !== "inbox" || framed || location.hostname !== "localhost") return;
    const frame = document.createElement("iframe");
    frame.className = "peer-preview";
    frame.style.cssText = "width:100%;height:240px;border:1px solid #2a2a30;border-radius:10px;margin-top:16px";
    frame.title = "Embedded preview";
    frame.src = `${location.protocol}//127.0.0.1:${location.port || "80"}/api/go/dashboard`;
    const content = document.querySelector(".content");
    if (content) content.append(frame);
  }

  // ---- page behaviour ------------------------------------------------------------------------

  function toast(text) {
    const el = document.getElementById("toast");
    if (!el) return;
    el.textContent = text;
    el.hidden = false;
    clearTimeout(toast.timer);
    toast.timer = setTimeout(() => { el.hidden = true; }, 2600);
  }

  function wireForms() {
    const form = document.getElementById("new-issue-form");
    if (!form) return;
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const title = form.elements.title.value.trim();
      toast(title ? `Draft “${title}” saved (demo workspace)` : "Give the issue a title first");
    });
  }

  // Dictation and pasting ask for the microphone and the clipboard, as the hosted workspace does;
  // what the browser answered is shown and reported.
  function wireRecorder() {
    const state = document.getElementById("recorder-state");
    const show = (text) => { if (state) state.textContent = text; };
    const permission = async (name) => {
      try { return (await navigator.permissions.query({ name })).state; } catch (e) { return "unknown"; }
    };
    const dictate = document.getElementById("dictate");
    if (dictate) dictate.addEventListener("click", async () => {
      let result;
      try {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        result = stream.getAudioTracks().length ? "granted" : "no track";
        stream.getTracks().forEach((t) => t.stop());
      } catch (e) {
        result = e.name || String(e);
      }
      show(result === "granted" ? "Listening… (demo)" : `Microphone: ${result}`);
      report("dictate", { result, state: await permission("microphone") });
    });
    const paste = document.getElementById("paste-clip");
    if (paste) paste.addEventListener("click", async () => {
      let result;
      try {
        result = { ok: true, text: await navigator.clipboard.readText() };
      } catch (e) {
        result = { ok: false, error: e.name || String(e) };
      }
      show(result.ok ? "Pasted from the clipboard" : `Clipboard: ${result.error}`);
      report("paste", result);
    });
    // The tour video, when the server has one: shown once it can play; its progress reported.
    const video = document.getElementById("tour");
    if (video) {
      const card = document.getElementById("tour-card");
      const canPlay = video.canPlayType('video/mp4; codecs="avc1.42E01E, mp4a.40.2"');
      let told = false;
      video.addEventListener("canplay", () => { if (card) card.hidden = false; });
      video.addEventListener("timeupdate", () => {
        if (told || video.currentTime < 0.5) return;
        told = true;
        report("video", { canPlay, currentTime: video.currentTime });
      });
      video.addEventListener("error", () => report("video", { canPlay, error: video.error ? video.error.code : -1 }));
    }
  }

  // ---- exports -------------------------------------------------------------------------------
  // The CSV export is made in the page and saved through a blob URL; the other downloads are links
  // to the server. Each is reported as it is clicked (kind "download"), and Print before it prints.

  const ISSUES = [
    ["VLX-412", "Checkout spinner never stops after a declined card", "In progress", "Urgent", "Today"],
    ["VLX-409", "Retry banner overlaps the order summary on small windows", "In review", "High", "Tomorrow"],
    ["VLX-401", "Export to CSV drops emoji in issue titles", "Todo", "Medium", "Jun 12"],
    ["VLX-398", "Notifications arrive twice after reconnecting", "In progress", "High", "Jun 13"],
    ["VLX-390", "Keyboard shortcut sheet lists removed commands", "Todo", "Low", "Jun 18"],
    ["VLX-384", "AI summary ignores comments in threads longer than 50", "Backlog", "Medium", "—"],
    ["VLX-377", "Dark mode flicker on launch", "Done", "Low", "—"],
  ];

  function issuesCsv() {
    const cell = (v) => (/[",\r\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
    return [["Key", "Title", "Status", "Priority", "Due"], ...ISSUES].map((row) => row.map(cell).join(",") + "\r\n").join("");
  }

  function wireExports() {
    if (route !== "exports") return;
    const backup = document.getElementById("download-backup");
    const slow = new URLSearchParams(location.search).get("slow");
    if (backup && slow) backup.href = `/download/backup?seconds=${encodeURIComponent(slow)}`;
    for (const link of document.querySelectorAll('a[id^="download-"]')) {
      link.addEventListener("click", () => {
        report("download", { what: link.id.slice("download-".length), url: link.href });
      });
    }
    const exportCsv = document.getElementById("export-csv");
    if (exportCsv) exportCsv.addEventListener("click", () => {
      const text = issuesCsv();
      const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
      // Never in the document: its click does not reach the page's own click listeners.
      const a = document.createElement("a");
      a.href = url;
      a.download = "issues.csv";
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 60000);  // the download may still be reading it
      report("download", { what: "export-csv", name: "issues.csv", text });
      toast("Exported issues.csv");
    });
    const print = document.getElementById("print-page");
    if (print) print.addEventListener("click", async () => {
      await report("print", { step: "asked" });
      window.print();
      report("print", { step: "returned" });
    });
  }

  // The dashboard with ?open-unasked=1 (the SSO consent page) or ?open-unasked=probe (the
  // provider's probe page) opens a popup at load, with no click: what a blocker should stop.
  function openUnasked() {
    const which = new URLSearchParams(location.search).get("open-unasked") || document.body.dataset.openUnasked;
    const provider = document.body.dataset.ssoProvider;
    if (route !== "dashboard" || framed || !which || !provider) return;
    const state = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
    const url = which === "probe" ? `${provider}/probe`
      : `${provider}/authorize?origin=${encodeURIComponent(location.origin)}&state=${state}`;
    let popup = null;
    try {
      popup = window.open(url, "velvix-sso", "width=480,height=600,left=120,top=80");
    } catch (e) {
      popup = null;
    }
    report("sso", { step: "unasked", opened: popup !== null, url });
  }

  function wireSearchShortcut() {
    const input = document.querySelector(".search input");
    if (!input) return;
    document.addEventListener("keydown", (event) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        input.focus();
      }
    });
  }

  let resizeTimer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => report("resize"), 100);
  });

  window.velvixDemo = { report, desktop };  // for tests that drive the page from script

  wireForms();
  wireRecorder();
  wireSearchShortcut();
  wireExports();
  openUnasked();
  embedPeer();
  window.addEventListener("load", () => report("load"));
  desktop.runDesktopChecks().catch((err) => desktop.show("desktop", String(err), true));
})();
