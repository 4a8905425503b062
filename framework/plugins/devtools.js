// Ctrl+Shift+I toggles the developer tools of this web view.
(() => {
  const onKey = (event) => {
    if (event.ctrlKey && event.shiftKey && event.code === "KeyI" && window.__DESKTOP__) {
      window.__DESKTOP__.invoke("plugin:webview|internal_toggle_devtools", {}).catch(() => {});
    }
  };
  const attach = () => document.addEventListener("keydown", onKey);
  if (document.readyState === "interactive" || document.readyState === "complete") attach();
  else document.addEventListener("DOMContentLoaded", attach);
})();
