/*
 * Gathers the compiled-in settings, the icon and the access tables into one fw::Context.
 * generate_context() fills it field by field and takes its single window from main_window(). At
 * start-up run.cpp calls it on a separate thread and turns an exception thrown here into a fatal
 * stop.
 */
#include "src/config/context.hpp"
#include "src/app/names.hpp"

#include "src/config/access_tables.hpp"
#include "src/config/build_settings.hpp"

namespace velvix::config {
namespace {

constexpr std::uint8_t window_icon_rgba[] = {
#include "window_icon.inc"
};
// 32 by 32 pixels at 4 bytes each is 4096 bytes. generate_context() repeats the 32 by 32, so an
// icon of another size needs both places changed.
static_assert(sizeof window_icon_rgba == 32 * 32 * 4);

fw::WindowConfig main_window() {
  fw::WindowConfig w;
  w.label = std::string(main_label);
  w.create_at_start = true;
  w.url = "/api/go/dashboard";  // resolved against the front end
  w.user_agent = std::string(user_agent);
  w.title = "Velvix";
  w.width = 1440;
  w.height = 900;
  w.min_width = 1024;
  w.min_height = 700;
  w.background_color = fw::Rgba{10, 10, 10, 255};
  w.drag_drop = true;
  w.devtools = true;
  w.zoom_hotkeys = false;
  return w;
}

}  // namespace

fw::Context generate_context() {
  fw::Context c;
  c.identifier = identifier;
  c.product_name = product_name;
  c.version = build::version;
  c.package = {"Velvix", std::string(build::version), std::string(build::authors),
               "Velvix \u2014 AI-powered workspace for Korvane AI", "velvix-desktop"};
  c.windows = {main_window()};
  c.frontend_url = build::frontend_url;
  c.plugin_config["updater"] = {{"endpoints", {build::update_manifest_url}}, {"pubkey", build::updater_pubkey}};
  c.default_window_icon = {32, 32, {std::begin(window_icon_rgba), std::end(window_icon_rgba)}};
  c.acl = access_tables();
  return c;
}

}  // namespace velvix::config
