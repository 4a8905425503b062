// The bridge's private half: runs in a script world of its own in every frame, adds the call key,
// the frame's real address and whether it is the top-level frame, and carries each call to the
// native side and its answer back.
(() => {
  const KEY = "@KEY@";
  const CALL = "__desktop_bridge_call";
  const REPLY = "__desktop_bridge_reply";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  // A window a page opened (window.open) shares its opener's scripts but is no window of the
  // application: none of its documents, nor their frames, get a bridge. Read before any of the
  // page's own scripts has run.
  let opened = true;
  try { opened = window.opener !== null || (window.top !== window && window.top.opener !== null); } catch {}
  if (opened) return;

  function answer(text) {
    document.dispatchEvent(new CustomEvent(REPLY, { detail: text }));
  }

  function onCall(event) {
    // Taken: the page's half learns from dispatchEvent that the call reached us.
    event.preventDefault();
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    if (!call || typeof call !== "object") return;
    const id = call.id;
    const body = JSON.stringify({
      key: KEY,
      cmd: String(call.cmd),
      args: call.args ?? {},
      doc: String(call.doc ?? ""),
      top: window.top === window,
      url: location.href,
      origin: self.origin,
    });
    let sent;
    try { sent = handler.postMessage(body); } catch (err) { sent = Promise.reject(err); }
    Promise.resolve(sent).then(
      (reply) => {
        // The native side answers with JSON text {"ok": true, "value": …} or {"ok": false, "error": …}.
        let parsed;
        try { parsed = JSON.parse(reply); } catch { parsed = { ok: false, error: "malformed bridge reply" }; }
        answer(JSON.stringify({ id, ok: !!parsed.ok, value: parsed.value, error: parsed.error }));
      },
      (err) => answer(JSON.stringify({ id, ok: false, error: String((err && err.message) || err) })));
  }

  // document.open() removes the document's listeners (in every world) but keeps the document and
  // its window: listen again whenever the document's content is replaced.
  document.addEventListener(CALL, onCall);
  new MutationObserver(() => document.addEventListener(CALL, onCall)).observe(document, { childList: true });
})();
