#include "framework/plugins/tray.hpp"

#include <map>

#include "framework/core/channel.hpp"
#include "framework/plugins/image.hpp"
#include "framework/plugins/menu.hpp"

namespace fw::plugins {
namespace {

using nlohmann::json;
using support::fail;
namespace ja = support::json_args;

class TrayPlugin;

class PageTray final : public Resource, public std::enable_shared_from_this<PageTray> {
 public:
  std::string page_id;
  std::string window;
  ResourceId rid = 0;
  TrayConfig config;  // config.id is the native id
  std::optional<Channel> channel;
  TrayPlugin* plugin = nullptr;
  bool removed = false;
  void close() override;
};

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

// What the page hears of an event on its tray.
json event_json(const PageTray& tray, const TrayEvent& e) {
  return json{{"type", event_kind(e.kind)},
              {"id", tray.page_id},
              {"button", button_name(e.button)},
              {"buttonState", e.state == TrayEvent::State::up ? "up" : "down"},
              {"position", {{"x", e.position.x}, {"y", e.position.y}}}};
}

class TrayPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "tray"; }

  support::Result<void> start(App& app) override {
    app_ = WeakApp(app);
    return {};
  }

  // Takes the tray off the desktop (its resource was closed, or its window went).
  void remove(PageTray& tray) {
    if (tray.removed) return;
    tray.removed = true;
    if (auto menus = menu_plugin()) (*menus)->forget(menu_place(tray));
    trays_.erase(tray.config.id);
    if (auto app = app_.lock()) (void)app->remove_tray(tray.config.id);
  }

  CommandTable commands() override {
    return {
        command("new", method(this, &TrayPlugin::make)),
        command("get_by_id", method(this, &TrayPlugin::get_by_id)),
        command("remove_by_id", method(this, &TrayPlugin::remove_by_id)),
        change("set_icon", &TrayPlugin::set_icon),
        command("set_menu", method(this, &TrayPlugin::set_menu)),
        change("set_icon_as_template", &TrayPlugin::set_icon_as_template),
        change("set_show_menu_on_left_click", &TrayPlugin::set_show_menu_on_left_click),
        command("set_temp_dir_path", method(this, &TrayPlugin::set_temp_dir_path)),
        change("set_title", &TrayPlugin::set_title),
        change("set_tooltip", &TrayPlugin::set_tooltip),
        change("set_visible", &TrayPlugin::set_visible),
    };
  }

 private:
  // --- commands ---

  CommandResult make(Invoke& call, NewArgs a) {  // "new"
    auto table = call.app().resources(call.window_label());
    auto tray = std::make_shared<PageTray>();
    tray->plugin = this;
    tray->page_id = a.id.value_or("");
    if (a.on_event) {
      tray->channel = Channel::from_value(call, *a.on_event);
      if (!tray->channel)
        return fail(ja::args_error("new", "onEvent", ja::invalid_value(*a.on_event, "a channel (\"__CHANNEL__:<id>\")")));
    }
    if (a.icon) {
      SUPPORT_TRY_ASSIGN(tray->config.icon, image_of(call, *a.icon));
    }
    std::shared_ptr<MenuNode> menu;
    if (a.menu) {
      SUPPORT_TRY_ASSIGN(auto* menus, menu_plugin());
      SUPPORT_TRY_ASSIGN(menu, menus->menu_of(call, *a.menu));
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
    auto on_menu = [this](App& app, const std::string& id) {
      if (auto menus = menu_plugin()) (*menus)->chosen(app, id);
    };
    auto on_event = [weak = std::weak_ptr<PageTray>(tray)](App& app, const TrayEvent& e) {
      if (auto t = weak.lock(); t && t->channel) t->channel->send(app, event_json(*t, e));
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
  }

  CommandResult get_by_id(Invoke& call, IdArgs a) const {
    auto tray = find(call, a.id);
    if (!tray) return nullptr;
    return json{{"rid", tray->rid}, {"id", a.id}};
  }

  CommandResult remove_by_id(Invoke& call, IdArgs a) const {
    auto tray = find(call, a.id);
    if (!tray) return fail("tray icon `" + a.id + "` not found");
    (void)call.app().resources(call.window_label())->close(tray->rid);
    return nullptr;
  }

  CommandResult set_menu(Invoke& call, MenuArgs a) {
    SUPPORT_TRY_ASSIGN(auto tray, tray_of(call, a.rid));
    SUPPORT_TRY_ASSIGN(auto* menus, menu_plugin());
    if (a.value) {
      SUPPORT_TRY_ASSIGN(auto menu, menus->menu_of(call, *a.value));
      SUPPORT_TRY(show_menu(*tray, menu));
      return nullptr;
    }
    menus->forget(menu_place(*tray));
    tray->config.menu.clear();
    SUPPORT_TRY(call.app().update_tray(tray->config));
    return nullptr;
  }

  // Icons travel to the tray host as pixels over D-Bus: no files are written, the folder is not used.
  CommandResult set_temp_dir_path(Invoke& call, TempDirArgs a) const {
    SUPPORT_TRY(tray_of(call, a.rid));
    return nullptr;
  }

  // --- changes of the configuration, shown by `change` ---

  static support::Result<void> set_icon(Invoke& call, PageTray& t, IconArgs& a) {
    Image icon;
    if (a.value) {
      SUPPORT_TRY_ASSIGN(icon, image_of(call, *a.value));
    }
    t.config.icon = std::move(icon);
    return {};
  }
  static support::Result<void> set_icon_as_template(Invoke&, PageTray& t, TemplateArgs& a) {
    t.config.icon_as_template = a.value;
    return {};
  }
  static support::Result<void> set_show_menu_on_left_click(Invoke&, PageTray& t, LeftClickArgs& a) {
    t.config.menu_on_left_click = a.value;
    return {};
  }
  static support::Result<void> set_title(Invoke&, PageTray& t, TitleArgs& a) {
    t.config.title = a.value.value_or("");
    return {};
  }
  static support::Result<void> set_tooltip(Invoke&, PageTray& t, TooltipArgs& a) {
    t.config.tooltip = a.value.value_or("");
    return {};
  }
  static support::Result<void> set_visible(Invoke&, PageTray& t, VisibleArgs& a) {
    t.config.visible = a.value;
    return {};
  }

  // A command that changes the tray's configuration through `apply` and shows the change; a change
  // the tray cannot show is undone.
  template <class A>
  static Command change(std::string name, support::Result<void> (*apply)(Invoke&, PageTray&, A&)) {
    return command(std::move(name), [apply](Invoke& call, A a) -> CommandResult {
      SUPPORT_TRY_ASSIGN(auto tray, tray_of(call, a.rid));
      TrayConfig before = tray->config;
      SUPPORT_TRY(apply(call, *tray, a));
      if (auto r = call.app().update_tray(tray->config); !r) {
        tray->config = std::move(before);
        return std::unexpected(r.error());
      }
      return nullptr;
    });
  }

  // --- helpers ---

  // The menu plugin, which every use of a page's menu goes through.
  support::Result<MenuPlugin*> menu_plugin() const {
    auto app = app_.lock();
    if (auto* menus = app ? app->plugin<MenuPlugin>() : nullptr) return menus;
    return fail("the menu plugin is not installed");
  }

  static std::string menu_place(const PageTray& t) { return "tray:" + t.config.id; }

  // The calling window's tray `rid`.
  static support::Result<std::shared_ptr<PageTray>> tray_of(Invoke& call, ResourceId rid) {
    auto t = call.app().resources(call.window_label())->get_as<PageTray>(rid);
    if (t && (*t)->removed) return fail(ResourceTable::invalid(rid));
    return t;
  }

  // The calling window's tray with the page's id `id`.
  std::shared_ptr<PageTray> find(Invoke& call, const std::string& id) const {
    auto it = trays_.find(std::string(page_tray_prefix) + id);
    if (it == trays_.end()) return nullptr;
    auto t = it->second.lock();
    if (!t || t->removed || t->window != call.window_label()) return nullptr;
    return t;
  }

  // Shows `menu` as the tray's menu, now and after every change of it.
  support::Result<void> show_menu(PageTray& tray, const std::shared_ptr<MenuNode>& menu) {
    SUPPORT_TRY_ASSIGN(auto* menus, menu_plugin());
    return menus->show(
        menu_place(tray), menu,
        [weak = tray.weak_from_this(), weak_app = app_](const std::optional<std::vector<MenuEntry>>& entries)
            -> support::Result<void> {
          auto t = weak.lock();
          auto app = weak_app.lock();
          if (!t || !app || t->removed) return {};
          TrayConfig next = t->config;
          next.menu = entries ? *entries : std::vector<MenuEntry>{};
          SUPPORT_TRY(app->update_tray(next));
          t->config = std::move(next);
          return {};
        });
  }

  WeakApp app_;
  std::map<std::string, std::weak_ptr<PageTray>, std::less<>> trays_;  // by native id
};

void PageTray::close() {
  if (plugin) plugin->remove(*this);
}

}  // namespace

std::unique_ptr<Plugin> make_tray() { return std::make_unique<TrayPlugin>(); }

}  // namespace fw::plugins
