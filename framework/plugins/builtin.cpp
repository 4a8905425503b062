#include "framework/plugins/builtin.hpp"

#include "framework/plugins/app_info.hpp"
#include "framework/plugins/event.hpp"
#include "framework/plugins/image.hpp"
#include "framework/plugins/menu.hpp"
#include "framework/plugins/path.hpp"
#include "framework/plugins/resources.hpp"
#include "framework/plugins/tray.hpp"
#include "framework/plugins/webview.hpp"
#include "framework/plugins/window.hpp"

namespace fw::plugins {

Builder default_builder(std::unique_ptr<Backend> backend) {
  Builder builder(std::move(backend));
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

}  // namespace fw::plugins
