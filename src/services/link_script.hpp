// The external-link script the opener adds to every page: a qualifying link click (target
// "_blank", or Ctrl/Shift held) to an http, https, mailto or tel address is handed to
// "plugin:opener|open_url" instead of being followed in the window. It keeps no state and ignores
// the outcome of the call. Where there is no bridge (a popup) it leaves the click to the engine,
// whose new-window rule sends such a link to the default browser too.
#pragma once

#include <string_view>

namespace velvix {

inline constexpr std::string_view link_script =
    R"js((()=>{window.addEventListener("click",e=>{if(e.defaultPrevented||e.button!==0||e.metaKey||e.altKey)return;const a=e.composedPath().find(n=>n instanceof Element&&n.nodeName.toUpperCase()==="A");if(!a||!a.href||!window.__DESKTOP__)return;if(a.target!=="_blank"&&!e.ctrlKey&&!e.shiftKey)return;const u=new URL(a.href);if(!["http:","https:","mailto:","tel:"].includes(u.protocol))return;e.preventDefault();window.__DESKTOP__.invoke("plugin:opener|open_url",{url:u.href}).catch(()=>{})})})();)js";

}  // namespace velvix
