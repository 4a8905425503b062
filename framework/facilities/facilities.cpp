/*
 * Wraps the given backend in a Builder, which takes ownership of it, and registers the ten
 * facilities in one chain before the caller can add a plugin.
 */
#include "framework/facilities/facilities.hpp"

#include "framework/facilities/app_info.hpp"
#include "framework/facilities/event.hpp"
#include "framework/facilities/image.hpp"
#include "framework/facilities/menu.hpp"
#include "framework/facilities/path.hpp"
#include "framework/facilities/resources.hpp"
#include "framework/facilities/tray.hpp"
#include "framework/facilities/webview.hpp"
#include "framework/facilities/window.hpp"

namespace fw::facilities {

Builder default_builder(std::unique_ptr<Backend> backend) {
  Builder builder(std::move(backend));
  // Registration follows the order written here. A new facility needs its header included above
  // and its make function called here.
  builder.plugin(make_webview())
      .plugin(make_app_info())
      .plugin(make_event())
      .plugin(make_window())
      .plugin(make_path())
      .plugin(make_resources())
      .plugin(make_image())
      .plugin(make_menu())
      .plugin(make_tray())
      .plugin(make_channel_fetch());
  return builder;
}

}  // namespace fw::facilities
