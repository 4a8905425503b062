#include "framework/facilities/webview.hpp"

#include "support/json_args/json_args.hpp"

namespace fw {
extern const std::string_view devtools_js;
}

namespace fw::facilities {
namespace {

namespace ja = support::json_args;
using nlohmann::json;

// Each window holds one web view with the window's label; the web view fills the window's content
// area, so its position and size are the window's inner ones (physical pixels).
class WebviewFacility final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }

  std::vector<std::string> init_scripts() const override { return {std::string(devtools_js)}; }

  bool command(Invoke& invoke) override {
    const std::string& name = invoke.name();
    if (name == "internal_toggle_devtools") toggle_devtools(invoke);
    else if (name == "get_all_webviews") all_webviews(invoke);
    else if (name == "set_webview_zoom") set_zoom(invoke);
    else if (name == "webview_position" || name == "webview_size") geometry(invoke, name == "webview_size");
    else return false;
    return true;
  }

 private:
  // The web view a command acts on: argument "label", or the calling one.
  static Result<Window> target(Invoke& invoke) {
    auto label = ja::optional<std::string>(invoke.args(), invoke.name(), "label");
    if (!label) return std::unexpected(label.error());
    const std::string l = label->value_or(invoke.webview_label());
    auto w = invoke.app().get_window(l);
    if (!w) return support::fail("webview `" + l + "` not found");
    return *w;
  }

  static void all_webviews(Invoke& invoke) {
    json out = json::array();
    for (const std::string& label : invoke.app().window_labels())
      out.push_back({{"label", label}, {"windowLabel", label}});
    invoke.resolve(std::move(out));
  }

  static void set_zoom(Invoke& invoke) {
    auto value = ja::required<double>(invoke.args(), invoke.name(), "value");
    if (!value) return invoke.reject(value.error().text);
    if (!(*value > 0) || *value > 100) return invoke.reject("invalid zoom factor " + json(*value).dump());
    auto window = target(invoke);
    if (!window) return invoke.reject(window.error().text);
    auto r = window->set_zoom(*value);
    if (r) invoke.resolve();
    else invoke.reject(r.error().text);
  }

  static void geometry(Invoke& invoke, bool size) {
    auto window = target(invoke);
    if (!window) return invoke.reject(window.error().text);
    auto info = window->info();
    if (!info) return invoke.reject(info.error().text);
    if (size) invoke.resolve({{"width", info->inner_size.width}, {"height", info->inner_size.height}});
    else invoke.resolve({{"x", info->inner_position.x}, {"y", info->inner_position.y}});
  }

  // Open the calling web view's developer tools, or close them when they are open; when the
  // question cannot be answered, open them.
  static void toggle_devtools(Invoke& invoke) {
    auto window = invoke.app().get_window(invoke.webview_label());
    if (!window) {
      invoke.reject("webview `" + invoke.webview_label() + "` not found");
      return;
    }
    auto open = window->devtools_open();
    auto r = window->set_devtools_open(!(open && *open));
    if (r) invoke.resolve();
    else invoke.reject(r.error().text);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_webview() { return std::make_unique<WebviewFacility>(); }

}  // namespace fw::facilities
