#include "framework/plugins/webview.hpp"

#include "framework/core/plugin.hpp"

namespace fw {
extern const std::string_view devtools_js;
}

namespace fw::plugins {
namespace {

using nlohmann::json;

// Each window holds one web view with the window's label; the web view fills the window's content
// area, so its position and size are the window's inner ones (physical pixels).
struct LabelArgs {
  std::optional<std::string> label;
  static constexpr auto fields = std::tuple{arg("label", &LabelArgs::label)};
};

struct ZoomArgs {
  double value = 1;
  std::optional<std::string> label;
  static constexpr auto fields = std::tuple{arg("value", &ZoomArgs::value), arg("label", &ZoomArgs::label)};
};

// The web view a command acts on: argument "label", or the calling one.
Result<Window> target(Invoke& call, const std::optional<std::string>& label) {
  const std::string l = label.value_or(call.webview_label());
  auto w = call.app().get_window(l);
  if (!w) return support::fail("webview `" + l + "` not found");
  return *w;
}

CommandResult done(const Result<void>& r) {
  SUPPORT_TRY(r);
  return nullptr;
}

template <class F>
Command geometry(std::string name, F pick) {
  return command(std::move(name), [pick](Invoke& call, LabelArgs a) -> CommandResult {
    SUPPORT_TRY_ASSIGN(auto window, target(call, a.label));
    SUPPORT_TRY_ASSIGN(auto info, window.info());
    return pick(info);
  });
}

class WebviewPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }

  std::vector<std::string> init_scripts() const override { return {std::string(devtools_js)}; }

  CommandTable commands() override {
    return {
        // Open the calling web view's developer tools, or close them when they are open; when the
        // question cannot be answered, open them.
        command("internal_toggle_devtools", [](Invoke& call) -> CommandResult {
          SUPPORT_TRY_ASSIGN(auto window, target(call, std::nullopt));
          auto open = window.devtools_open();
          return done(window.set_devtools_open(!(open && *open)));
        }),
        command("get_all_webviews", [](Invoke& call) -> CommandResult {
          json out = json::array();
          for (const std::string& label : call.app().window_labels())
            out.push_back({{"label", label}, {"windowLabel", label}});
          return out;
        }),
        command("set_webview_zoom", [](Invoke& call, ZoomArgs a) -> CommandResult {
          if (!(a.value > 0) || a.value > 100) return support::fail("invalid zoom factor " + json(a.value).dump());
          SUPPORT_TRY_ASSIGN(auto window, target(call, a.label));
          return done(window.set_zoom(a.value));
        }),
        geometry("webview_position", [](const WindowInfo& i) { return json{{"x", i.inner_position.x}, {"y", i.inner_position.y}}; }),
        geometry("webview_size",
                 [](const WindowInfo& i) { return json{{"width", i.inner_size.width}, {"height", i.inner_size.height}}; }),
    };
  }
};

}  // namespace

std::unique_ptr<Plugin> make_webview() { return std::make_unique<WebviewPlugin>(); }

}  // namespace fw::plugins
