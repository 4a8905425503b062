// Velvix demo workspace: native menus and a tray icon built by the page through the desktop app's
// bridge. Inside the desktop app the page heading has a context menu of its own (right click), and
// the settings page has a "Show a tray icon" switch that puts an icon with a small menu in the
// notification area. Outside the app nothing happens.
//
// For end-to-end tests the page reports, to its own demo server: "menus-ready" with the rectangles
// of what can be clicked ({rects: {"menus-target" | "tray-switch": {x, y, width, height}}}),
// "menu-choice" ({id}) for every item chosen in one of its menus, and "tray-event" ({type, button})
// for every click on its tray icon.
(() => {
  "use strict";

  const desktop = window.__DESKTOP__;
  const demo = window.velvixDemo;
  if (!desktop || !demo || window.top !== window) return;
  const invoke = desktop.invoke;

  const rectOf = (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  };

  const toast = (text) => {
    const t = document.getElementById("toast");
    if (!t) return;
    t.textContent = text;
    t.hidden = false;
    clearTimeout(toast.timer);
    toast.timer = setTimeout(() => { t.hidden = true; }, 2500);
  };

  // Every choice in the page's menus comes here, by the page's own item id.
  const onChoice = (message) => {
    demo.report("menu-choice", { id: message.id });
    if (message.id === "open-dashboard") location.href = "/api/go/dashboard";
    else if (message.id === "hide-tray") setTray(false);
    else if (message.id === "copy-link") navigator.clipboard?.writeText(location.href).catch(() => {});
    toast(`Menu: ${message.id}`);
  };
  const choices = new desktop.Channel(onChoice);

  // ---- the heading's context menu ----------------------------------------------------------

  async function contextMenu(target) {
    // "menu_quit" is the app's own Quit id: a page item of that name is the page's alone.
    const { rid } = await invoke("plugin:menu|new", {
      onEvent: choices,
      items: [
        { id: "copy-link", text: "Copy link to this page" },
        { kind: "check", id: "pin", text: "Pin this page", checked: false },
        { kind: "separator" },
        { id: "menu_quit", text: "Close this menu" },
      ],
    });
    target.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      invoke("plugin:menu|popup", { rid }).catch((err) => toast(String(err)));
    });
  }

  // ---- the settings page's tray icon ---------------------------------------------------------

  let trayMade = false;

  // A 32×32 icon: the brand colour with a lighter square in the middle.
  function iconPixels() {
    const size = 32;
    const rgba = [];
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++) {
        const inner = x >= 10 && x < 22 && y >= 10 && y < 22;
        rgba.push(inner ? 230 : 124, inner ? 224 : 92, 255, 255);
      }
    return { rgba, width: size, height: size };
  }

  async function setTray(on) {
    const sw = document.getElementById("tray-switch");
    if (on && !trayMade) {
      const icon = await invoke("plugin:image|new", iconPixels());
      const { rid: menu } = await invoke("plugin:menu|new", {
        onEvent: choices,
        items: [
          { id: "open-dashboard", text: "Open the dashboard" },
          { kind: "separator" },
          { id: "hide-tray", text: "Hide this icon" },
        ],
      });
      await invoke("plugin:tray|new", {
        id: "demo-page-tray",
        icon,
        menu,
        title: "Velvix demo",
        tooltip: "Velvix demo — a page's tray icon",
        onEvent: new desktop.Channel((e) => demo.report("tray-event", { type: e.type, button: e.button })),
      });
      trayMade = true;
    } else if (!on && trayMade) {
      await invoke("plugin:tray|remove_by_id", { id: "demo-page-tray" });
      trayMade = false;
    }
    if (sw) sw.checked = trayMade;
  }

  function traySwitch() {
    // At the top of the settings page, where it is on screen without scrolling.
    const head = document.body.dataset.route === "settings" ? document.querySelector(".page-head") : null;
    if (!head) return null;
    const label = document.createElement("label");
    label.style.cssText = "display:flex;align-items:center;gap:8px;margin-top:10px;cursor:pointer";
    label.innerHTML = '<input id="tray-switch" type="checkbox" role="switch">Show a tray icon';
    head.append(label);
    const sw = label.querySelector("input");
    sw.addEventListener("change", () => setTray(sw.checked).catch((err) => {
      sw.checked = trayMade;
      toast(String(err));
    }));
    return sw;
  }

  async function start() {
    const rects = {};
    const heading = document.querySelector(".page-head h1");
    if (heading) {
      await contextMenu(heading);
      rects["menus-target"] = rectOf(heading);
    }
    const sw = traySwitch();
    if (sw) rects["tray-switch"] = rectOf(sw);
    demo.report("menus-ready", { rects });
  }

  if (document.readyState === "complete") start().catch((err) => toast(String(err)));
  else window.addEventListener("load", () => start().catch((err) => toast(String(err))), { once: true });
})();
