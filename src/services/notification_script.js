// The page's Notification interface, replaced so that notifications go to the desktop through the
// app's notification commands. Runs in every frame before the page's own scripts.
(() => {
  const desktop = window.__DESKTOP__;
  if (!desktop) return;

  let permission = "default";

  // Callable with or without `new`. The page's options object gets the title and is frozen; the
  // call does not wait, and a refused record surfaces as an unhandled rejection.
  function Notification(title, options) {
    const record = options ?? {};
    record.title = title;
    Object.freeze(record);
    desktop.invoke("plugin:notification|notify", { options: record });
  }

  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    get: () => permission,
    set: () => { throw new Error("Readonly property"); },
  });

  Notification.requestPermission = () =>
    desktop.invoke("plugin:notification|request_permission").then((answer) => {
      permission = answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
      return answer;
    });

  // Settled once at load without asking the app: only an explicit request grants.
  permission = permission === "granted" ? "granted" : "denied";

  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
})();
