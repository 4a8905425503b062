// The page's side of the bridge: window.__DESKTOP__. It talks to the bridge's private half
// (a script world the page cannot reach) through events on this frame's document; native code
// reaches it through __deliver (channel messages and events, as JSON text).
(() => {
  if (window.__DESKTOP__) return;
  // No bridge in a window a page opened (the private half is not there either).
  let opened = true;
  try { opened = window.opener !== null || (window.top !== window && window.top.opener !== null); } catch {}
  if (opened) return;
  const CALL = "__desktop_bridge_call";
  const REPLY = "__desktop_bridge_reply";
  const CHANNEL_PREFIX = "__CHANNEL__:";
  const FETCH = "plugin:__channel__|fetch";

  // This document's id: deliveries meant for an earlier page of the same web view are dropped.
  const DOC = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, "0")).join("");
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  function onReply(event) {
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) waiter.resolve(reply.value);
    else waiter.reject(reply.error);
  }
  // document.open() removes the document's listeners but keeps this window's __DESKTOP__: listen
  // again when the content is replaced, and before every call.
  const attach = () => document.addEventListener(REPLY, onReply);
  attach();
  new MutationObserver(attach).observe(document, { childList: true });

  // Hands a call to the private half. Right after document.open() its listener may not be back yet
  // (it returns at the next microtask checkpoint): try again shortly; every call settles.
  function send(detail, id, attempt) {
    attach();
    const taken = !document.dispatchEvent(new CustomEvent(CALL, { detail, cancelable: true }));
    if (taken) return;
    if (attempt >= 20) {
      const waiter = pending.get(id);
      pending.delete(id);
      if (waiter) waiter.reject("the desktop bridge is not reachable from this document");
      return;
    }
    setTimeout(() => send(detail, id, attempt + 1), attempt * 5);
  }

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let detail;
      try {
        detail = JSON.stringify({ id, cmd: String(cmd), args, doc: DOC });
      } catch (err) {
        reject(String(err));
        return;
      }
      pending.set(id, { resolve, reject });
      send(detail, id, 0);
    });
  }

  // A stream of messages from a native command: pass it as an argument; it travels as
  // "__CHANNEL__:<id>", and each message the command sends reaches `onmessage`, in order.
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      this.chain = Promise.resolve();
      channels.set(this.id, this);
    }
    toJSON() { return CHANNEL_PREFIX + this.id; }
    close() { channels.delete(this.id); }
  }

  // Native code calls this with a message as JSON text, or, for a large one, the index under
  // which it waits to be fetched.
  function deliver(doc, id, text, fetchIndex) {
    if (doc !== DOC) return;
    const channel = channels.get(id);
    if (!channel) return;
    const value = fetchIndex === undefined
      ? new Promise((resolve) => resolve(JSON.parse(text)))
      : invoke(FETCH, { channel: id, index: fetchIndex });
    channel.chain = channel.chain
      .then(() => value)
      .then((message) => { if (channels.has(id)) channel.onmessage(message); })
      .catch((err) => console.error("desktop channel", id, err));
  }

  // Events: `handler` receives {event, id, payload}; the promise gives a function that stops it.
  async function listen(event, handler, options = {}) {
    const channel = new Channel(handler);
    const target = options.target === undefined ? { kind: "Any" } : options.target;
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, target, handler: channel });
    } catch (err) {
      channel.close();
      throw err;
    }
    return () => {
      channel.close();
      return invoke("plugin:event|unlisten", { event, eventId });
    };
  }

  async function once(event, handler, options = {}) {
    let stop = null;
    let fired = false;
    stop = await listen(event, (e) => {
      if (fired) return;
      fired = true;
      if (stop) stop().catch(() => {});
      handler(e);
    }, options);
    return stop;
  }

  const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
  const emitTo = (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload });

  Object.defineProperty(window, "__DESKTOP__", {
    value: Object.freeze({ invoke, Channel, listen, once, emit, emitTo, __deliver: deliver }),
    writable: false,
    configurable: false,
  });
})();
