#include "framework/plugins/window.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "framework/core/plugin.hpp"

namespace fw::plugins {
namespace {

using nlohmann::json;

json position_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }

bool contains(const Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + static_cast<double>(m.size.width) &&
         y < m.position.y + static_cast<double>(m.size.height);
}

json monitor_at(const std::vector<Monitor>& monitors, double x, double y) {
  for (const Monitor& m : monitors)
    if (contains(m, x, y)) return monitor_json(m);
  return nullptr;
}

// The read-only queries answered from one snapshot of the window.
using InfoQuery = std::function<json(const WindowInfo&)>;
const std::map<std::string, InfoQuery, std::less<>>& info_queries() {
  static const std::map<std::string, InfoQuery, std::less<>> q = {
      {"inner_position", [](const WindowInfo& i) { return position_json(i.inner_position); }},
      {"outer_position", [](const WindowInfo& i) { return position_json(i.outer_position); }},
      {"inner_size", [](const WindowInfo& i) { return size_json(i.inner_size); }},
      {"outer_size", [](const WindowInfo& i) { return size_json(i.outer_size); }},
      {"scale_factor", [](const WindowInfo& i) { return json(i.scale_factor); }},
      {"title", [](const WindowInfo& i) { return json(i.title); }},
      {"is_always_on_top", [](const WindowInfo& i) { return json(i.always_on_top); }},
      {"is_closable", [](const WindowInfo& i) { return json(i.closable); }},
      {"is_decorated", [](const WindowInfo& i) { return json(i.decorated); }},
      {"is_enabled", [](const WindowInfo& i) { return json(i.enabled); }},
      {"is_focused", [](const WindowInfo& i) { return json(i.focused); }},
      {"is_fullscreen", [](const WindowInfo& i) { return json(i.fullscreen); }},
      {"is_maximizable", [](const WindowInfo& i) { return json(i.maximizable); }},
      {"is_maximized", [](const WindowInfo& i) { return json(i.maximized); }},
      {"is_minimizable", [](const WindowInfo& i) { return json(i.minimizable); }},
      {"is_minimized", [](const WindowInfo& i) { return json(i.minimized); }},
      {"is_resizable", [](const WindowInfo& i) { return json(i.resizable); }},
      {"is_visible", [](const WindowInfo& i) { return json(i.visible); }},
  };
  return q;
}

using Action = Result<void> (Window::*)();
const std::map<std::string, Action, std::less<>>& actions() {
  static const std::map<std::string, Action, std::less<>> a = {
      {"show", &Window::show},         {"hide", &Window::hide},         {"minimize", &Window::minimize},
      {"unminimize", &Window::unminimize}, {"set_focus", &Window::set_focus}, {"close", &Window::close},
  };
  return a;
}

struct LabelArgs {
  std::optional<std::string> label;
  static constexpr auto fields = std::tuple{arg("label", &LabelArgs::label)};
};

struct PointArgs {
  double x = 0, y = 0;
  static constexpr auto fields = std::tuple{arg("x", &PointArgs::x), arg("y", &PointArgs::y)};
};

// The window a command acts on: argument "label", or the calling window.
Result<Window> target(Invoke& call, const LabelArgs& a) {
  const std::string l = a.label.value_or(call.window_label());
  auto w = call.app().get_window(l);
  if (!w) return std::unexpected(window_not_found(l));
  return *w;
}

// A command on the target window's snapshot.
template <class F>
Command on_info(std::string name, F query) {
  return command(std::move(name), [query](Invoke& call, LabelArgs a) -> CommandResult {
    SUPPORT_TRY_ASSIGN(auto window, target(call, a));
    SUPPORT_TRY_ASSIGN(auto info, window.info());
    return query(call, window, info);
  });
}

CommandResult done(const Result<void>& r) {
  SUPPORT_TRY(r);
  return nullptr;
}

// The theme the window was configured with; light when it follows the system.
std::string theme_of(const App& app, const std::string& label) {
  for (const WindowConfig& w : app.context().windows)
    if (w.label == label && w.theme == Theme::dark) return "dark";
  return "light";
}

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  CommandTable commands() override {
    CommandTable table;
    for (const auto& [name, query] : info_queries())
      table.push_back(on_info(name, [q = query](Invoke&, Window&, const WindowInfo& i) -> CommandResult { return q(i); }));
    for (const auto& [name, action] : actions())
      table.push_back(command(name, [a = action](Invoke& call, LabelArgs args) -> CommandResult {
        SUPPORT_TRY_ASSIGN(auto window, target(call, args));
        // After "close" the calling page may be gone; the answer then goes nowhere.
        return done((window.*a)());
      }));
    table.push_back(on_info("theme", [](Invoke& call, Window& w, const WindowInfo&) -> CommandResult {
      return theme_of(call.app(), w.label());
    }));
    table.push_back(on_info("internal_toggle_maximize", [](Invoke&, Window& w, const WindowInfo& i) -> CommandResult {
      if (!i.resizable || !i.maximizable) return nullptr;
      return done(i.maximized ? w.unmaximize() : w.maximize());
    }));
    table.push_back(on_info("current_monitor", [](Invoke& call, Window&, const WindowInfo& i) -> CommandResult {
      SUPPORT_TRY_ASSIGN(auto ms, call.app().monitors());
      return monitor_at(ms, i.outer_position.x + i.outer_size.width / 2.0, i.outer_position.y + i.outer_size.height / 2.0);
    }));
    table.push_back(command("get_all_windows", [](Invoke& call) -> CommandResult { return call.app().window_labels(); }));
    table.push_back(command("available_monitors", [](Invoke& call) -> CommandResult {
      SUPPORT_TRY_ASSIGN(auto ms, call.app().monitors());
      json out = json::array();
      for (const Monitor& m : ms) out.push_back(monitor_json(m));
      return out;
    }));
    table.push_back(command("primary_monitor", [](Invoke& call) -> CommandResult {
      SUPPORT_TRY_ASSIGN(auto ms, call.app().monitors());
      for (const Monitor& m : ms)
        if (m.primary) return monitor_json(m);
      return ms.empty() ? json(nullptr) : monitor_json(ms.front());
    }));
    table.push_back(command("monitor_from_point", [](Invoke& call, PointArgs a) -> CommandResult {
      SUPPORT_TRY_ASSIGN(auto ms, call.app().monitors());
      return monitor_at(ms, a.x, a.y);
    }));
    table.push_back(command("cursor_position", [](Invoke& call) -> CommandResult {
      SUPPORT_TRY_ASSIGN(auto p, call.app().cursor_position());
      return position_json(p);
    }));
    return table;
  }
};

}  // namespace

json monitor_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", position_json(m.position)},
          {"size", size_json(m.size)},
          {"workArea", {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
          {"scaleFactor", m.scale_factor}};
}

std::unique_ptr<Plugin> make_window() { return std::make_unique<WindowPlugin>(); }

}  // namespace fw::plugins
