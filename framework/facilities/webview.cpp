#include "framework/facilities/webview.hpp"

namespace fw {
extern const std::string_view devtools_js;
}

namespace fw::facilities {
namespace {

class WebviewFacility final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }

  std::vector<std::string> init_scripts() const override { return {std::string(devtools_js)}; }

  bool command(Invoke& invoke) override {
    if (invoke.name() == "internal_toggle_devtools") {
      toggle_devtools(invoke);
      return true;
    }
    return false;
  }

 private:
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
