#include "framework/facilities/tray.hpp"

#include <map>

#include "framework/core/channel.hpp"
#include "framework/facilities/image.hpp"
#include "framework/facilities/menu.hpp"

namespace fw::facilities {
namespace {

using nlohmann::json;
using support::fail;
namespace ja = support::json_args;

class TrayFacility;

class PageTray final : public Resource, public std::enable_shared_from_this<PageTray> {
 public:
  // The id the page knows; config.id is this with page_tray_prefix in front, which keeps it apart
  // from trays registered under the bare id.
  std::string page_id;
  std::string window;
  ResourceId rid = 0;
  TrayConfig config;  // config.id is the native id
  // Unset when the page gave no onEvent; events are then dropped.
  std::optional<Channel> channel;
  TrayFacility* facility = nullptr;
  // Set once the tray is gone, or when creation failed before there was anything to take down. It
  // makes remove do nothing and hides the tray from lookups.
  bool removed = false;
  void close() override;
};

// Each argument is optional, and make supplies the defaults. The two left-click names set the same
// option.
struct NewArgs {
  std::optional<std::string> id, tooltip, title;
  std::optional<ResourceId> icon, menu;
  std::optional<bool> icon_as_template, menu_on_left_click, show_menu_on_left_click, visible;
  std::optional<json> on_event;
  static constexpr auto fields = std::tuple{
      arg("id", &NewArgs::id),
      arg("icon", &NewArgs::icon),
      arg("menu", &NewArgs::menu),
      arg("tooltip", &NewArgs::tooltip),
      arg("title", &NewArgs::title),
      arg("iconAsTemplate", &NewArgs::icon_as_template),
      arg("menuOnLeftClick", &NewArgs::menu_on_left_click),
      arg("showMenuOnLeftClick", &NewArgs::show_menu_on_left_click),
      arg("visible", &NewArgs::visible),
      arg("onEvent", &NewArgs::on_event)};
};
struct IdArgs {
  std::string id;
  static constexpr auto fields = std::tuple{arg("id", &IdArgs::id)};
};
// Declares the arguments of a setter: the tray's rid and one value under Key. Type must not
// contain a bare comma, which the preprocessor would take as a further macro argument.
#define FW_TRAY_SET_ARGS(Name, Key, Type)                                                              \
  struct Name {                                                                                         \
    ResourceId rid = 0;                                                                                 \
    Type value{};                                                                                       \
    static constexpr auto fields = std::tuple{arg("rid", &Name::rid), arg(Key, &Name::value)};         \
  };
FW_TRAY_SET_ARGS(IconArgs, "icon", std::optional<ResourceId>)
FW_TRAY_SET_ARGS(MenuArgs, "menu", std::optional<ResourceId>)
FW_TRAY_SET_ARGS(TemplateArgs, "asTemplate", bool)
FW_TRAY_SET_ARGS(LeftClickArgs, "onLeft", bool)
FW_TRAY_SET_ARGS(TempDirArgs, "path", std::optional<std::string>)
FW_TRAY_SET_ARGS(TitleArgs, "title", std::optional<std::string>)
FW_TRAY_SET_ARGS(TooltipArgs, "tooltip", std::optional<std::string>)
FW_TRAY_SET_ARGS(VisibleArgs, "visible", bool)
#undef FW_TRAY_SET_ARGS

std::string_view event_kind(TrayEvent::Kind k) {
  switch (k) {
    case TrayEvent::Kind::click: return "click";
    case TrayEvent::Kind::double_click: return "doubleClick";
    case TrayEvent::Kind::enter: return "enter";
    case TrayEvent::Kind::move: return "move";
    case TrayEvent::Kind::leave: return "leave";
  }
  // Reached only by a value outside the enumerators.
  return "click";
}

std::string_view button_name(TrayEvent::Button b) {
  switch (b) {
    case TrayEvent::Button::left: return "left";
    case TrayEvent::Button::right: return "right";
    case TrayEvent::Button::middle: return "middle";
  }
  return "left";
}

class TrayFacility final : public Plugin {
 public:
  std::string_view name() const override { return "tray"; }

  support::Result<void> start(App& app) override {
    // Kept weakly, so the plugin does not hold the application alive; users lock it and handle its
    // absence.
    app_ = WeakApp(app);
    return {};
  }

  // Takes the tray off the desktop (its resource was closed, or its window went).
  void remove(PageTray& tray) {
    if (tray.removed) return;
    tray.removed = true;
    if (auto* menus = menu_facility()) menus->forget(menu_place(tray));
    trays_.erase(tray.config.id);
    if (auto app = app_.lock()) (void)app->remove_tray(tray.config.id);
  }

  CommandTable commands() override {
    CommandTable list;
    list.push_back(command("new", [this](Invoke& call, NewArgs a) -> CommandResult {
      auto table = call.app().resources(call.window_label());
      auto tray = std::make_shared<PageTray>();
      tray->facility = this;
      tray->page_id = a.id.value_or("");
      if (a.on_event) {
        tray->channel = Channel::from_value(call, *a.on_event);
        if (!tray->channel)
          return fail(ja::args_error("new", "onEvent", ja::invalid_value(*a.on_event, "a channel (\"__CHANNEL__:<id>\")")));
      }
      if (a.icon) {
        auto image = image_of(call, *a.icon);
        if (!image) return std::unexpected(image.error());
        tray->config.icon = std::move(*image);
      }
      std::shared_ptr<MenuNode> menu;
      if (a.menu) {
        auto* menus = menu_facility();
        if (!menus) return fail("the menu facility is not installed");
        auto m = menus->menu_of(call, *a.menu);
        if (!m) return std::unexpected(m.error());
        menu = *m;
      }
      tray->config.tooltip = a.tooltip.value_or("");
      tray->config.title = a.title.value_or("");
      tray->config.icon_as_template = a.icon_as_template.value_or(false);
      tray->config.menu_on_left_click = a.menu_on_left_click.value_or(a.show_menu_on_left_click.value_or(false));
      tray->config.visible = a.visible.value_or(true);

      const ResourceId rid = table->add(tray);
      tray->rid = rid;
      tray->window = call.window_label();
      if (tray->page_id.empty()) tray->page_id = "tray-" + std::to_string(rid);
      tray->config.id = std::string(page_tray_prefix) + tray->page_id;
      if (call.app().has_tray(tray->page_id) || call.app().has_tray(tray->config.id)) {
        tray->removed = true;
        (void)table->close(rid);
        return fail("a tray icon with id `" + tray->page_id + "` already exists");
      }
      std::weak_ptr<PageTray> weak = tray;
      auto on_menu = [this](App& app, const std::string& id) {
        if (auto* menus = menu_facility()) menus->chosen(app, id);
      };
      auto on_event = [weak](App& app, const TrayEvent& e) {
        auto t = weak.lock();
        if (!t || !t->channel) return;
        t->channel->send(app, json{{"type", event_kind(e.kind)},
                                   {"id", t->page_id},
                                   {"button", button_name(e.button)},
                                   {"buttonState", e.state == TrayEvent::State::up ? "up" : "down"},
                                   {"position", {{"x", e.position.x}, {"y", e.position.y}}}});
      };
      if (auto r = call.app().create_tray(tray->config, on_menu, on_event); !r) {
        tray->removed = true;
        (void)table->close(rid);
        return std::unexpected(r.error());
      }
      trays_[tray->config.id] = tray;
      if (menu) {
        if (auto r = show_menu(*tray, menu); !r) {
          (void)table->close(rid);
          return std::unexpected(r.error());
        }
      }
      return json{{"rid", rid}, {"id", tray->page_id}};
    }));
    list.push_back(command("get_by_id", [this](Invoke& call, IdArgs a) -> CommandResult {
      auto tray = find(call, a.id);
      if (!tray) return nullptr;
      return json{{"rid", tray->rid}, {"id", a.id}};
    }));
    list.push_back(command("remove_by_id", [this](Invoke& call, IdArgs a) -> CommandResult {
      auto tray = find(call, a.id);
      if (!tray) return fail("tray icon `" + a.id + "` not found");
      (void)call.app().resources(call.window_label())->close(tray->rid);
      return nullptr;
    }));
    list.push_back(change<IconArgs>("set_icon", [](Invoke& call, PageTray& t, IconArgs& a) -> support::Result<void> {
      Image icon;
      if (a.value) {
        auto image = image_of(call, *a.value);
        if (!image) return std::unexpected(image.error());
        icon = std::move(*image);
      }
      t.config.icon = std::move(icon);
      return {};
    }));
    list.push_back(command("set_menu", [this](Invoke& call, MenuArgs a) -> CommandResult {
      auto tray = tray_of(call, a.rid);
      if (!tray) return std::unexpected(tray.error());
      if (!a.value) {
        menu_facility()->forget(menu_place(**tray));
        (*tray)->config.menu.clear();
        if (auto r = call.app().update_tray((*tray)->config); !r) return std::unexpected(r.error());
        return nullptr;
      }
      auto menu = menu_facility()->menu_of(call, *a.value);
      if (!menu) return std::unexpected(menu.error());
      if (auto r = show_menu(**tray, *menu); !r) return std::unexpected(r.error());
      return nullptr;
    }));
    list.push_back(change<TemplateArgs>("set_icon_as_template", [](Invoke&, PageTray& t, TemplateArgs& a) -> support::Result<void> {
      t.config.icon_as_template = a.value;
      return {};
    }));
    list.push_back(change<LeftClickArgs>("set_show_menu_on_left_click", [](Invoke&, PageTray& t, LeftClickArgs& a) -> support::Result<void> {
      t.config.menu_on_left_click = a.value;
      return {};
    }));
    // Icons travel to the tray host as pixels over D-Bus: no files are written, the folder is not used.
    list.push_back(command("set_temp_dir_path", [](Invoke& call, TempDirArgs a) -> CommandResult {
      auto tray = tray_of(call, a.rid);
      if (!tray) return std::unexpected(tray.error());
      return nullptr;
    }));
    list.push_back(change<TitleArgs>("set_title", [](Invoke&, PageTray& t, TitleArgs& a) -> support::Result<void> {
      t.config.title = a.value.value_or("");
      return {};
    }));
    list.push_back(change<TooltipArgs>("set_tooltip", [](Invoke&, PageTray& t, TooltipArgs& a) -> support::Result<void> {
      t.config.tooltip = a.value.value_or("");
      return {};
    }));
    list.push_back(change<VisibleArgs>("set_visible", [](Invoke&, PageTray& t, VisibleArgs& a) -> support::Result<void> {
      t.config.visible = a.value;
      return {};
    }));
    return list;
  }

 private:
  MenuFacility* menu_facility() const {
    auto app = app_.lock();
    return app ? app->plugin<MenuFacility>() : nullptr;
  }

  // The key under which the menu facility tracks this tray. It derives from the native id, which
  // is fixed at creation, so show and forget agree on it.
  static std::string menu_place(const PageTray& t) { return "tray:" + t.config.id; }

  // The calling window's tray `rid`.
  static support::Result<std::shared_ptr<PageTray>> tray_of(Invoke& call, ResourceId rid) {
    auto t = call.app().resources(call.window_label())->get_as<PageTray>(rid);
    // A removed tray is reported as an invalid rid. A failed lookup skips this test and returns
    // its own error.
    if (t && (*t)->removed) return fail(ResourceTable::invalid(rid));
    return t;
  }

  // The calling window's tray with the page's id `id`.
  std::shared_ptr<PageTray> find(Invoke& call, const std::string& id) const {
    auto it = trays_.find(std::string(page_tray_prefix) + id);
    if (it == trays_.end()) return nullptr;
    auto t = it->second.lock();
    // The map spans the windows, so a tray that belongs to another window is treated as not found.
    if (!t || t->removed || t->window != call.window_label()) return nullptr;
    return t;
  }

  // A command that changes the tray's configuration and shows the change.
  template <class A, class F>
  Command change(std::string name, F f) {
    return command(std::move(name), [f](Invoke& call, A a) -> CommandResult {
      auto tray = tray_of(call, a.rid);
      if (!tray) return std::unexpected(tray.error());
      TrayConfig before = (*tray)->config;
      if (auto r = f(call, **tray, a); !r) return std::unexpected(r.error());
      if (auto r = call.app().update_tray((*tray)->config); !r) {
        (*tray)->config = std::move(before);
        return std::unexpected(r.error());
      }
      return nullptr;
    });
  }

  // Shows `menu` as the tray's menu, now and after every change of it.
  support::Result<void> show_menu(PageTray& tray, const std::shared_ptr<MenuNode>& menu) {
    std::weak_ptr<PageTray> weak = tray.weak_from_this();
    WeakApp weak_app = app_;
    return menu_facility()->show(
        menu_place(tray), menu,
        [weak, weak_app](const std::optional<std::vector<MenuEntry>>& entries) -> support::Result<void> {
          auto t = weak.lock();
          auto app = weak_app.lock();
          if (!t || !app || t->removed) return {};
          TrayConfig next = t->config;
          next.menu = entries ? *entries : std::vector<MenuEntry>{};
          if (auto r = app->update_tray(next); !r) return r;
          t->config = std::move(next);
          return {};
        });
  }

  WeakApp app_;
  // Weak, since the window's resource table owns the trays; find has to lock an entry before use.
  std::map<std::string, std::weak_ptr<PageTray>, std::less<>> trays_;  // by native id
};

// Defined after TrayFacility because it calls a member of it, which needs the complete type.
void PageTray::close() {
  if (facility) facility->remove(*this);
}

}  // namespace

std::unique_ptr<Plugin> make_tray() { return std::make_unique<TrayFacility>(); }

}  // namespace fw::facilities
