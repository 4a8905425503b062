// The page's side of the bridge: window.__DESKTOP__. It talks to the bridge's private half
// (a script world the page cannot reach) through events on this frame's document.
(() => {
  if (window.__DESKTOP__) return;
  const CALL = "__desktop_bridge_call";
  const REPLY = "__desktop_bridge_reply";
  const pending = new Map();
  let next = 1;

  document.addEventListener(REPLY, (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) waiter.resolve(reply.value);
    else waiter.reject(reply.error);
  });

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      let detail;
      try {
        detail = JSON.stringify({ id, cmd: String(cmd), args });
      } catch (err) {
        pending.delete(id);
        reject(String(err));
        return;
      }
      document.dispatchEvent(new CustomEvent(CALL, { detail }));
    });
  }

  Object.defineProperty(window, "__DESKTOP__", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
})();
