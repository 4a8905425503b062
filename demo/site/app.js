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
  // When the page runs inside the desktop app, native command results are listed in the
  // #desktop-panel aside. The page bridge is not there yet: `bridge()` finds it once it is, and
  // the calls to make go in `runDesktopChecks`.

  const desktop = {
    panel: document.getElementById("desktop-panel"),
    list: document.getElementById("desktop-results"),

    bridge() {
      return window.__VELVIX__ || null;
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

    async runDesktopChecks() {
      const bridge = this.bridge();
      const state = document.getElementById("desktop-state");
      if (!bridge) return;
      if (state) state.textContent = "Desktop app";
      // Bridge calls (store, notifications, launch at login, page commands) are added here.
    },
  };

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
  wireSearchShortcut();
  window.addEventListener("load", () => report("load"));
  desktop.runDesktopChecks().catch((err) => desktop.show("desktop", String(err), true));
})();
