// The page script of the notification plugin (notification_script.js, compiled in): it replaces
// window.Notification with one that calls "plugin:notification|notify" and
// "plugin:notification|request_permission" through window.__DESKTOP__. Add it to every page of
// every frame, after the bridge's page script and before the page's own scripts.
#pragma once

#include <string_view>

namespace velvix::services {

extern const std::string_view notification_script;

}  // namespace velvix::services
