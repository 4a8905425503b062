// Velvix demo workspace: the sign-in page's single sign-on. "Sign in with SSO" opens the provider's
// consent page in a popup; the popup hands a code back with postMessage, and the workspace server
// turns the code into a session (POST /sso/callback). Each step is reported (kind "sso"), and the
// page reports where its buttons are (kind "layout") for tests that click them.
(() => {
  "use strict";

  const provider = document.body.dataset.ssoProvider || "";
  const button = document.getElementById("sso-signin");
  const status = document.getElementById("sso-status");

  function report(kind, extra) {
    const body = Object.assign({ kind, route: "signin", href: location.href }, extra || {});
    return fetch("/__report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      keepalive: true,
    }).catch(() => {});
  }

  function say(text) {
    if (!status) return;
    status.textContent = text;
    status.hidden = !text;
  }

  function randomState() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  let pending = null;  // the state of the sign-in under way
  let popup = null;

  function watchPopup(state) {
    const timer = setInterval(() => {
      if (!popup || !popup.closed) return;
      clearInterval(timer);
      if (pending === state) {
        pending = null;
        say("Sign-in window closed.");
        report("sso", { step: "closed" });
      }
    }, 250);
  }

  if (button && !provider) button.hidden = true;
  if (button && provider) button.addEventListener("click", () => {
    const state = randomState();
    const url = `${provider}/authorize?origin=${encodeURIComponent(location.origin)}&state=${state}`;
    popup = window.open(url, "velvix-sso", "width=480,height=600,left=120,top=80");
    if (!popup) {
      say("Allow pop-ups for this site to sign in with SSO.");
      report("sso", { step: "blocked" });
      return;
    }
    pending = state;
    say("Continue in the Velvix SSO window…");
    report("sso", { step: "opened", state });
    watchPopup(state);
  });

  window.addEventListener("message", async (event) => {
    const data = event.data;
    if (!data || typeof data !== "object" || data.type !== "velvix-sso") return;
    const reason = event.origin !== provider ? "origin" : (!pending || data.state !== pending ? "state" : null);
    const error = typeof data.error === "string" ? data.error : null;
    const state = pending;
    if (reason === null) pending = null;  // taken: the popup closing now is no news
    await report("sso", { step: "message", origin: event.origin, accepted: reason === null, reason, error });
    if (reason !== null) return;
    if (error || typeof data.code !== "string") {
      say("Sign-in was cancelled.");
      return;
    }
    const next = document.querySelector('input[name="next"]');
    let answer = null;
    try {
      answer = await fetch("/sso/callback", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ code: data.code, state, next: next ? next.value : "" }),
      });
    } catch (e) {
      answer = null;
    }
    if (!answer || !answer.ok) {
      say("Velvix SSO could not sign you in. Try again.");
      await report("sso", { step: "refused", status: answer ? answer.status : 0 });
      return;
    }
    const { location: target } = await answer.json();
    await report("sso", { step: "signed-in", location: target });
    location.assign(target);
  });

  // Where the buttons are, once the page has its final layout, and where the page sits on the
  // screen on the first pointer move (a page of its own window only).
  function rects() {
    const out = {};
    for (const id of ["sign-in", "sso-signin"]) {
      const el = document.getElementById(id);
      if (!el) continue;
      const r = el.getBoundingClientRect();
      out[id] = { x: r.x, y: r.y, width: r.width, height: r.height };
    }
    return out;
  }
  const reportLayout = () => {
    report("layout", { rects: rects() });
    window.addEventListener("mousemove", (e) => {
      report("pointer", { screenLeft: e.screenX - e.clientX, screenTop: e.screenY - e.clientY });
    }, { once: true });
  };
  if (window.top !== window) return;  // a sign-in page inside another page's frame: nothing to click
  if (document.readyState === "complete") reportLayout();
  else window.addEventListener("load", reportLayout, { once: true });
})();
