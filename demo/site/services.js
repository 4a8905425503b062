// Velvix demo workspace: the desktop services on the dashboard. Inside the desktop app the
// desktop panel offers a "Notify me" button (a desktop notification through the page's standard
// Notification interface) and a "Launch at login" switch (the app's autostart commands).
//
// For end-to-end tests the page can also be driven step by step: once the test has stored a
// report of kind "services-drive" on the demo server, the page reads the server's reports and runs
// every report of kind "services-step" meant for its origin that has not run yet, from the table
// of steps below, reporting each outcome as kind "services-done" ({step, origin, result}).
(() => {
  "use strict";

  const desktop = window.__DESKTOP__;
  const demo = window.velvixDemo;
  if (!desktop || !demo || window.top !== window) return;

  // ---- the panel's controls ------------------------------------------------------------------
  // Added at once, before the panel reports where its links are, and never resized afterwards:
  // tests click those links at the coordinates the page reported.

  const autostart = (command) => desktop.invoke(`plugin:autostart|${command}`);

  const switchStyle = `
    .desktop-services input[role="switch"] {
      appearance: none; -webkit-appearance: none; margin: 0; width: 30px; height: 17px; border-radius: 9px;
      position: relative; cursor: pointer; background: #2a2a30; border: 1px solid #3a3a42; transition: background .15s;
    }
    .desktop-services input[role="switch"]::before {
      content: ""; position: absolute; top: 2px; left: 2px; width: 11px; height: 11px; border-radius: 50%;
      background: #8b8b93; transition: transform .15s, background .15s;
    }
    .desktop-services input[role="switch"]:checked { background: #7c5cff; border-color: #7c5cff; }
    .desktop-services input[role="switch"]:checked::before { transform: translateX(13px); background: #fff; }
    .desktop-services input[role="switch"]:disabled { opacity: .5; cursor: default; }`;

  function addControls() {
    const panel = document.getElementById("desktop-panel");
    if (!panel) return;
    const style = document.createElement("style");
    style.textContent = switchStyle;
    document.head.append(style);
    const box = document.createElement("div");
    box.className = "desktop-services";
    box.style.cssText = "display:flex;flex-wrap:wrap;align-items:center;gap:10px;padding:10px 14px 4px";
    box.innerHTML =
      '<button id="notify-me" class="btn" type="button">Notify me</button>' +
      '<label style="display:flex;align-items:center;gap:6px;cursor:pointer">' +
      '<input id="launch-at-login" type="checkbox" role="switch" disabled>Launch at login</label>' +
      '<span id="services-status" class="muted" style="flex-basis:100%;height:1.4em;overflow:hidden;' +
      'white-space:nowrap;text-overflow:ellipsis"></span>';
    panel.insertBefore(box, panel.querySelector("header").nextSibling);
    panel.hidden = false;

    const status = box.querySelector("#services-status");
    const say = (text) => {
      status.textContent = text;
      status.title = text;
    };

    box.querySelector("#notify-me").addEventListener("click", async () => {
      try {
        if (Notification.permission !== "granted") await Notification.requestPermission();
        new Notification("Velvix", { body: "Notifications from your workspace reach the desktop.", sound: "Default" });
        say("Notification sent");
      } catch (error) {
        say(String(error));
      }
    });

    const toggle = box.querySelector("#launch-at-login");
    const refresh = async () => {
      try {
        toggle.checked = await autostart("is_enabled");
        toggle.disabled = false;
      } catch (error) {
        say(String(error));
      }
    };
    toggle.addEventListener("change", async () => {
      const on = toggle.checked;
      toggle.disabled = true;
      try {
        await autostart(on ? "enable" : "disable");
        say(on ? "Velvix starts when you log in" : "Velvix no longer starts at login");
      } catch (error) {
        say(String(error));
      }
      await refresh();
    });
    refresh();
  }

  // ---- steps driven by a test ------------------------------------------------------------------

  const steps = {
    // Any bridge call: {cmd, args}.
    async invoke(step) {
      try {
        return { ok: true, value: await desktop.invoke(step.cmd, step.args || {}) };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    },
    // The page's Notification interface: {title, options?, bare?} (bare: called without `new`).
    construct(step) {
      const options = step.options;
      try {
        if (step.bare) Notification(step.title, options);
        else new Notification(step.title, options);
        return { ok: true, frozen: options ? Object.isFrozen(options) : null, title: options ? options.title : null };
      } catch (error) {
        return { ok: false, error: error.message };
      }
    },
    permission() {
      return { ok: true, value: Notification.permission };
    },
    async requestPermission() {
      try {
        const value = await Notification.requestPermission();
        return { ok: true, value, permission: Notification.permission };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    },
    assignPermission() {
      try {
        Notification.permission = "granted";
        return { ok: true, value: Notification.permission };
      } catch (error) {
        return { ok: false, error: error.message, value: Notification.permission };
      }
    },
    // Leaves for {url}, once the outcome is reported.
    navigate() {
      return { ok: true };
    },
  };

  async function reports() {
    const answer = await fetch("/__reports", { cache: "no-store" });
    return answer.ok ? answer.json() : [];
  }

  async function drive() {
    let known;
    try {
      known = await reports();
    } catch (error) {
      return;  // a server without the test hooks
    }
    if (!known.some((r) => r.kind === "services-drive")) return;
    const done = new Set(known.filter((r) => r.kind === "services-done").map((r) => r.step));
    window.addEventListener("unhandledrejection", (event) => {
      demo.report("services-rejection", { origin: location.origin, reason: String(event.reason) });
    });
    demo.report("services-ready", { origin: location.origin });
    for (;;) {
      for (const step of await reports().catch(() => [])) {
        if (step.kind !== "services-step" || step.origin !== location.origin || done.has(step.id)) continue;
        done.add(step.id);
        const run = steps[step.do];
        const result = run ? await run(step) : { ok: false, error: `no step ${step.do}` };
        await demo.report("services-done", { step: step.id, origin: location.origin, result });
        if (step.do === "navigate") {
          location.assign(step.url);
          return;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  addControls();
  drive();
})();
