// Velvix demo workspace: the settings page's "Compact layout" preference, kept by the desktop app's
// key-value store in "desktop.json" (inside the app's data folder) and shared by every window: a
// change made in one window shows at once in the others.
//
// For the end-to-end tests the page reports what it finds: kind "store-ready" ({rid, entries,
// title, compact}) once the store is loaded and the page listens for changes, and kind
// "store-change" ({payload, title}) for every "store://change" event it receives.
(() => {
  "use strict";

  const desktop = window.__DESKTOP__;
  const demo = window.velvixDemo;
  if (!desktop || window.top !== window) return;

  const STORE = "desktop.json";
  const DEFAULTS = { compactLayout: false, accent: "violet" };
  const report = (kind, extra) => (demo ? demo.report(kind, extra) : Promise.resolve());

  const style = document.createElement("style");
  style.textContent = `
    body.compact .content { padding-top: 16px; padding-bottom: 16px; }
    body.compact .card { padding-top: 10px; padding-bottom: 10px; }
    body.compact .setting { padding: 6px 0; }`;
  document.head.append(style);

  // The row joins the "Desktop app" card, under its heading.
  function addRow() {
    const card = document.getElementById("desktop-state")?.closest(".card");
    if (!card) return null;
    const row = document.createElement("label");
    row.className = "setting";
    row.innerHTML =
      '<div><p class="setting-title">Compact layout</p>' +
      '<p class="muted">Tighter spacing in every Velvix window; remembered by the desktop app.</p></div>' +
      '<input class="switch" type="checkbox" id="compact-layout" disabled>';
    card.querySelector(".card-head").after(row);
    return row.querySelector("input");
  }

  function apply(toggle, compact) {
    document.body.classList.toggle("compact", compact === true);
    if (toggle) toggle.checked = compact === true;
  }

  async function start() {
    const toggle = addRow();
    const title = await desktop.invoke("plugin:window|title").catch(() => null);
    const rid = await desktop.invoke("plugin:store|load", { path: STORE, options: { defaults: DEFAULTS, autoSave: 100 } });
    await desktop.listen("store://change", (event) => {
      const change = event.payload;
      report("store-change", { payload: change, title });
      if (change.resourceId === rid && change.key === "compactLayout") apply(toggle, change.value);
    });
    const [compact] = await desktop.invoke("plugin:store|get", { rid, key: "compactLayout" });
    apply(toggle, compact);
    if (toggle) {
      toggle.disabled = false;
      toggle.addEventListener("change", () => {
        desktop.invoke("plugin:store|set", { rid, key: "compactLayout", value: toggle.checked })
          .catch((error) => report("store-error", { error: String(error) }));
      });
    }
    const entries = Object.fromEntries(await desktop.invoke("plugin:store|entries", { rid }));
    report("store-ready", { rid, entries, title, compact: document.body.classList.contains("compact") });
  }

  start().catch((error) => report("store-error", { error: String(error) }));
})();
