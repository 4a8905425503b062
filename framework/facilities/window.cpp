#include "framework/facilities/window.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/json_args/json_args.hpp"

namespace fw::facilities {
namespace {

namespace ja = support::json_args;
using nlohmann::json;

json position_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }

// Left and top edges belong to the monitor, right and bottom edges do not, so a point on the
// border of two adjoining monitors matches just one. With a monitor 1920 wide at x 0, x 1919.5 is
// inside and x 1920 belongs to a neighbour placed at 1920.
bool contains(const Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + static_cast<double>(m.size.width) &&
         y < m.position.y + static_cast<double>(m.size.height);
}

// The first match in list order wins, which matters when monitors overlap, as mirrored ones do. A
// point in a gap between monitors or outside them all gives null, not an error.
json monitor_at(const std::vector<Monitor>& monitors, double x, double y) {
  for (const Monitor& m : monitors)
    if (contains(m, x, y)) return monitor_json(m);
  return nullptr;
}

// The read-only queries answered from one snapshot of the window.
using InfoQuery = std::function<json(const WindowInfo&)>;
// The keys become command names as they stand, so renaming one changes what pages must call. The
// map is built on the first call and lives until the program ends.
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
// A new entry must name a Window method that takes no arguments and returns Result<void>, because
// it is called through one shared pointer type. Actions that need a look at the window's state
// first, such as the maximize toggle, are added separately in commands().
const std::map<std::string, Action, std::less<>>& actions() {
  static const std::map<std::string, Action, std::less<>> a = {
      {"show", &Window::show},         {"hide", &Window::hide},         {"minimize", &Window::minimize},
      {"unminimize", &Window::unminimize}, {"set_focus", &Window::set_focus}, {"close", &Window::close},
  };
  return a;
}

class WindowFacility final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  bool command(Invoke& invoke) override {
    const std::string& name = invoke.name();
    const bool known = info_queries().contains(name) || actions().contains(name) || name == "theme" ||
                       name == "internal_toggle_maximize" || name == "get_all_windows" ||
                       name == "available_monitors" || name == "primary_monitor" || name == "current_monitor" ||
                       name == "monitor_from_point" || name == "cursor_position";
    if (!known) return false;
    run(invoke);
    return true;
  }

 private:
  static void answer(Invoke& invoke, const Result<json>& r) {
    if (r) invoke.resolve(*r);
    else invoke.reject(r.error().text);
  }

  // The window a command acts on: argument "label", or the calling window.
  static Result<Window> target(Invoke& invoke) {
    auto label = ja::optional<std::string>(invoke.args(), invoke.name(), "label");
    if (!label) return std::unexpected(label.error());
    const std::string l = label->value_or(invoke.window_label());
    auto w = invoke.app().get_window(l);
    if (!w) return support::fail("window `" + l + "` not found");
    return *w;
  }

  static void run(Invoke& invoke) {
    const std::string& name = invoke.name();
    Backend& backend = invoke.app().backend();
    if (name == "get_all_windows") return invoke.resolve(invoke.app().window_labels());
    if (name == "available_monitors") {
      auto ms = backend.monitors();
      if (!ms) return invoke.reject(ms.error().text);
      json out = json::array();
      for (const Monitor& m : *ms) out.push_back(monitor_json(m));
      return invoke.resolve(std::move(out));
    }
    if (name == "primary_monitor") {
      auto ms = backend.monitors();
      if (!ms) return invoke.reject(ms.error().text);
      for (const Monitor& m : *ms)
        if (m.primary) return invoke.resolve(monitor_json(m));
      return invoke.resolve(ms->empty() ? json(nullptr) : monitor_json(ms->front()));
    }
    if (name == "monitor_from_point") {
      auto x = ja::required<double>(invoke.args(), name, "x");
      if (!x) return invoke.reject(x.error().text);
      auto y = ja::required<double>(invoke.args(), name, "y");
      if (!y) return invoke.reject(y.error().text);
      auto ms = backend.monitors();
      if (!ms) return invoke.reject(ms.error().text);
      return invoke.resolve(monitor_at(*ms, *x, *y));
    }
    if (name == "cursor_position") {
      auto p = backend.cursor_position();
      if (!p) return invoke.reject(p.error().text);
      return invoke.resolve(position_json(*p));
    }

    auto window = target(invoke);
    if (!window) return invoke.reject(window.error().text);
    if (auto a = actions().find(name); a != actions().end()) {
      auto r = ((*window).*(a->second))();
      // After "close" the calling page may be gone; the answer then goes nowhere.
      if (r) invoke.resolve();
      else invoke.reject(r.error().text);
      return;
    }
    auto info = window->info();
    if (!info) return invoke.reject(info.error().text);
    if (auto q = info_queries().find(name); q != info_queries().end()) return invoke.resolve(q->second(*info));
    if (name == "theme") return invoke.resolve(theme_of(invoke.app(), window->label()));
    if (name == "internal_toggle_maximize") {
      Result<void> r;
      if (info->resizable && info->maximizable) r = info->maximized ? window->unmaximize() : window->maximize();
      if (r) invoke.resolve();
      else invoke.reject(r.error().text);
      return;
    }
    if (name == "current_monitor") {
      auto ms = backend.monitors();
      if (!ms) return invoke.reject(ms.error().text);
      const double cx = info->outer_position.x + info->outer_size.width / 2.0;
      const double cy = info->outer_position.y + info->outer_size.height / 2.0;
      return invoke.resolve(monitor_at(*ms, cx, cy));
    }
  }

  // The theme the window was configured with; light when it follows the system.
  static std::string theme_of(const App& app, const std::string& label) {
    for (const WindowConfig& w : app.context().windows)
      if (w.label == label && w.theme == Theme::dark) return "dark";
    return "light";
  }
};

}  // namespace

// The primary flag is not part of this form; a page asks for that monitor with primary_monitor.
json monitor_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", position_json(m.position)},
          {"size", size_json(m.size)},
          {"workArea", {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
          {"scaleFactor", m.scale_factor}};
}

std::unique_ptr<Plugin> make_window() { return std::make_unique<WindowFacility>(); }

}  // namespace fw::facilities
