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

  // A call as the page's half hands it over: JSON text that begins {"id":<n>, (its own order). The
  // text goes on as it came, with our fields put in after the page's: of two members of one name the
  // reader keeps the later, and text that does not end the object where ours begins is no JSON at
  // all, so what we add cannot be overridden. Text of another shape is no call of our page half.
  const HEAD = /^\{"id":(\d{1,15}),/;
  const REPLY_HEAD = '{"ok":';

  function onCall(event) {
    // Taken: the page's half learns from dispatchEvent that the call reached us.
    event.preventDefault();
    const text = event.detail;
    const head = typeof text === "string" && text.endsWith("}") ? HEAD.exec(text) : null;
    if (!head) return;
    const id = head[1];
    const body = text.slice(0, -1) + ',"key":"' + KEY + '","top":' + (window.top === window) +
      ',"url":' + JSON.stringify(location.href) + ',"origin":' + JSON.stringify(self.origin) + "}";
    let sent;
    try { sent = handler.postMessage(body); } catch (err) { sent = Promise.reject(err); }
    Promise.resolve(sent).then(
      // The native side answers {"ok":true,"value":…} or {"ok":false,"error":…}: the call's id goes
      // in front, and the page's half reads the whole once.
      (reply) => answer(typeof reply === "string" && reply.startsWith(REPLY_HEAD)
        ? '{"id":' + id + "," + reply.slice(1)
        : '{"id":' + id + ',"ok":false,"error":"malformed bridge reply"}'),
      (err) => answer(JSON.stringify({ id: Number(id), ok: false, error: String((err && err.message) || err) })));
  }

  // document.open() removes the document's listeners (in every world) but keeps the document and
  // its window: listen again whenever the document's content is replaced.
  document.addEventListener(CALL, onCall);
  new MutationObserver(() => document.addEventListener(CALL, onCall)).observe(document, { childList: true });
})();
