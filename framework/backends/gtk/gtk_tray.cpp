#include "framework/backends/gtk/gtk_tray.hpp"

#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/backends/gtk/gtk_menu.hpp"
#include "framework/backends/gtk/gtk_desktop.hpp"

namespace fw::gtk {
namespace {

// A tray host looks for the item here when it was registered by bus name alone, and a connection
// can export only one such object at a path. Further trays therefore need another path.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/StatusNotifierItem/Menu";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so the handlers see only members declared
// here, with arguments of the declared types. A new method or property has to be added both here
// and in its handler.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The tray that holds the standard object path, if any (main thread only).
const Tray* current_tray = nullptr;
// Only goes up, so a bus name or path built from it is not used twice in the process, even after
// trays were destroyed.
unsigned trays_made = 0;

// The RGBA image as the item's pixmap list: ARGB32 in network byte order, one entry.
GVariant* pixmaps(const Image& icon) {
  // Returns a floating variant that the caller has to sink. An empty image gives an empty list,
  // not an entry of size zero.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!icon.empty()) {
    std::vector<std::uint8_t> argb(icon.rgba.size());
    // Moves alpha from the end of each pixel to its front: the bytes 10 20 30 FF become FF 10 20
    // 30. The bound leaves out an incomplete last pixel.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    // Copies the bytes, so `argb` may go at the end of the block.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                          bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

// Held through shared_ptr by the Tray and by each registration made with hold(). While
// registrations exist it is not destroyed, so shut_down() has to end them.
struct Tray::State {
  BackendHost* host = nullptr;
  bool alive = true;
  std::string id, title, tooltip, bus_name;
  std::string path = item_path, menu_at = menu_path;  // a second icon gets paths of its own
  bool visible = true, item_is_menu = false;
  // Kept ready in wire form, so a property read needs only a new reference and update() can
  // compare the old icon with the new one by value.
  glib::Variant icon;  // a(iiay)
  glib::Object<GDBusConnection> connection;
  glib::Object<GCancellable> cancellable = glib::Object<GCancellable>::adopt(g_cancellable_new());
  glib::Object<DbusmenuServer> menu_server;
  glib::Object<DbusmenuMenuitem> menu_root;
  guint object_id = 0, own_id = 0, watch_id = 0;
  bool name_owned = false, watcher_present = false;

  ~State() {
    // The menu items' handlers hold only weak references to this state.
    menu_server.reset();
    menu_root.reset();
  }

  // Offers the item to the watcher once both the name is ours and a watcher runs; again each
  // time a watcher appears.
  void register_with_watcher() {
    if (!alive || !name_owned || !watcher_present) return;
    // An item at the standard path is named by its bus name; any other by its object path, which the
    // watcher pairs with the caller's unique name.
    const std::string& service = path == item_path ? bus_name : path;
    // The answer is not evaluated. If the call fails, the next attempt comes when the name is
    // acquired or a watcher appears again.
    g_dbus_connection_call(connection.get(), watcher_name, "/StatusNotifierWatcher", watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), &State::on_registered, nullptr);
  }

  // `alive` is cleared first, because callbacks already queued may still run afterwards. Each id
  // is zeroed as it is given up, so a second call would not release it twice.
  void shut_down() {
    alive = false;
    g_cancellable_cancel(cancellable.get());
    if (watch_id) g_bus_unwatch_name(std::exchange(watch_id, 0));
    if (own_id) g_bus_unown_name(std::exchange(own_id, 0));
    if (object_id) g_dbus_connection_unregister_object(connection.get(), std::exchange(object_id, 0));
    menu_server.reset();
    menu_root.reset();
  }

  // Each GLib registration keeps the state alive until it is gone for good.
  static gpointer hold(const std::shared_ptr<State>& s) { return new std::shared_ptr<State>(s); }
  // Passed as the destroy function next to each hold(), which makes one delete for one
  // registration. Without it the State would never be freed.
  static void release(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }
  // Valid for as long as the registration exists, since the shared_ptr behind `data` itself keeps
  // the State alive.
  static State& of(gpointer data) { return **static_cast<std::shared_ptr<State>*>(data); }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer /*data*/) {
    // Runs also after cancellation, when the tray may be gone: touches nothing but the result.
    const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  }

  static void on_name_acquired(GDBusConnection* /*c*/, const gchar* /*name*/, gpointer data) {
    State& s = of(data);
    s.name_owned = true;
    s.register_with_watcher();
  }

  // Only stops further registrations until the name is ours again; the object and the menu stay
  // exported.
  static void on_name_lost(GDBusConnection* /*c*/, const gchar* /*name*/, gpointer data) {
    of(data).name_owned = false;
  }

  static void on_watcher_appeared(GDBusConnection* /*c*/, const gchar* /*name*/, const gchar* /*owner*/,
                                  gpointer data) {
    State& s = of(data);
    s.watcher_present = true;
    s.register_with_watcher();
  }

  // When the desktop's panel restarts, this is followed by on_watcher_appeared, which registers
  // the item with the new watcher.
  static void on_watcher_vanished(GDBusConnection* /*c*/, const gchar* /*name*/, gpointer data) {
    of(data).watcher_present = false;
  }

  // Each path must answer the invocation exactly once, also when the tray is shutting down, or the
  // caller would wait until its timeout.
  static void on_method(GDBusConnection* /*c*/, const gchar* /*sender*/, const gchar* /*path*/,
                        const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    State& s = of(data);
    const std::string name = method;
    if (name == "Activate" || name == "SecondaryActivate") {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      // Answered before the host's handler runs, so the caller does not wait for whatever the
      // program does on a click.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (!s.alive) return;
      TrayEvent e;
      e.kind = TrayEvent::Kind::click;
      // Activate is reported as a left click and SecondaryActivate as a middle click. Both come as
      // a single `up` event, as the protocol has no separate press.
      e.button = name == "Activate" ? TrayEvent::Button::left : TrayEvent::Button::middle;
      e.state = TrayEvent::State::up;
      e.position = {x, y};
      s.host->tray_event(s.id, e);
      return;
    }
    if (name == "ProvideXdgActivationToken") {
      // Sent by a host on Wayland right before Activate: the token lets the window take the focus.
      const gchar* token = nullptr;
      g_variant_get(parameters, "(&s)", &token);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (s.alive && token) hand_over_activation_token(token);
      return;
    }
    // ContextMenu: the host shows the exported menu itself. Scroll: nothing to do.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection* /*c*/, const gchar* /*sender*/, const gchar* /*path*/,
                                   const gchar* /*interface*/, const gchar* property, GError** error,
                                   gpointer data) {
    const State& s = of(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(s.id.c_str());
    if (name == "Title") return g_variant_new_string(s.title.c_str());
    // A hidden tray stays registered and only changes its status, so showing it again needs no new
    // registration.
    if (name == "Status") return g_variant_new_string(s.visible ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    // GDBus takes over the returned variant. This one is stored and no longer floating, so it
    // needs an extra reference to survive the read.
    if (name == "IconPixmap") return g_variant_ref(s.icon.get());
    if (name == "ToolTip") {
      // The element type is given explicitly because an array without children has nothing to
      // infer it from.
      GVariant* no_pixmaps = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps, s.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(s.item_is_menu);
    if (name == "Menu") return g_variant_new_object_path(s.menu_at.c_str());
    // GDBus requires the error to be set whenever a getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
};

namespace {

// A chosen menu item: reported while its tray exists.
struct ItemChoice {
  // Weak because the State owns the menu, the menu its items and the items this record; a strong
  // reference would close the circle and keep all of them alive.
  std::weak_ptr<Tray::State> state;
  std::string id;
  bool quit = false;  // the standard Quit item
};

void on_item_activated(DbusmenuMenuitem* /*item*/, guint /*timestamp*/, gpointer data) {
  const auto& choice = *static_cast<const ItemChoice*>(data);
  // Holding the lock through the call keeps `state->id` valid even if the host's handler destroys
  // the tray.
  auto state = choice.state.lock();
  if (!state || !state->alive) return;
  if (choice.quit) state->host->exit_requested(0);
  else state->host->tray_menu_event(state->id, choice.id);
}

// GLib calls this when the signal handler is removed or its item is destroyed, which ends the
// ownership given up in add_items().
void free_choice(gpointer data, GClosure* /*closure*/) { delete static_cast<ItemChoice*>(data); }

// An item's icon as the PNG bytes dbusmenu carries; left out when it cannot be encoded.
void set_icon(DbusmenuMenuitem* item, const Image& icon) {
  // The pixbuf would read past the buffer if the size did not match. Width is widened first, so
  // the product is not computed in 32 bits on a 64-bit system. A 16 by 16 icon needs 1024 bytes.
  if (icon.empty() || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  const glib::Unique<GBytes> bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  const auto pixbuf = glib::Object<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4));
  glib::OutPtr<char> png;
  gsize size = 0;
  if (gdk_pixbuf_save_to_buffer(pixbuf.get(), png.out(), &size, "png", nullptr, nullptr))
    dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                              reinterpret_cast<const guchar*>(png.get()), size);
}

// Calls itself for submenus. `state` is only stored weakly in the items, so building a menu does
// not prolong the tray's life.
void add_items(DbusmenuMenuitem* parent, const std::vector<MenuEntry>& entries,
               const std::shared_ptr<Tray::State>& state) {
  for (const MenuEntry& e : entries) {
    // This reference ends with each round of the loop; after the append the parent keeps the item.
    const auto owned = glib::Object<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    DbusmenuMenuitem* item = owned.get();
    // Made for each entry and dropped again below for those that report nothing: separators,
    // submenu parents and standard items other than Quit.
    auto choice = std::make_unique<ItemChoice>(ItemChoice{state, e.id});
    switch (e.kind) {
      case MenuEntry::Kind::custom:
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, gtk_mnemonic(e.label).c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, e.enabled);
        if (e.icon) set_icon(item, *e.icon);
        // No value means a plain item, while a value of false still gives a check mark item, shown
        // unchecked.
        if (e.checked) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                             *e.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                        : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        }
        break;
      case MenuEntry::Kind::submenu:
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, gtk_mnemonic(e.label).c_str());
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        add_items(item, e.children, state);
        choice.reset();
        break;
      case MenuEntry::Kind::standard:
        if (e.standard == StandardItem::separator) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
          choice.reset();
        } else {
          // Standard items other than Quit have no effect outside a window.
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                         gtk_mnemonic(standard_item_text(e.standard).label).c_str());
          if (e.standard == StandardItem::quit) choice->quit = true;
          else choice.reset();
        }
        break;
    }
    // The release hands the record to the signal connection, which deletes it through free_choice.
    if (choice)
      g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                            choice.release(), free_choice, GConnectFlags(0));
    dbusmenu_menuitem_child_append(parent, item);
  }
}

}  // namespace

namespace {

// An empty image passes and gives a tray without a pixmap. Otherwise the size must match exactly:
// 22 by 22 pixels need 1936 bytes.
Result<void> check_icon(const Image& icon) {
  if (!icon.empty() && icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return support::fail("tray icon: expected " + std::to_string(std::size_t{icon.width} * icon.height * 4) +
                         " bytes of RGBA, got " + std::to_string(icon.rgba.size()));
  return {};
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(const TrayConfig& config, BackendHost& host) {
  const Image& icon = config.icon;
  // Checked before the bus is touched, so a bad icon leaves nothing to undo.
  SUPPORT_TRY(check_icon(icon));

  glib::OutPtr<GError> error;
  // The session bus connection is shared within the process, so several trays export their objects
  // on the same one. That is why their paths must differ.
  auto connection = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!connection)
    return support::fail(std::string("tray icon needs a session bus: ") + (error ? error->message : "none found"));

  auto state = std::make_shared<State>();
  state->host = &host;
  state->id = config.id;
  state->title = config.title.empty() ? config.id : config.title;
  state->tooltip = config.tooltip;
  state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++trays_made);
  // Decided by whether the standard path is taken now, not by the count: once the tray that held
  // it is gone, the next one gets the standard path again.
  if (current_tray) {
    state->path = std::string(item_path) + "/" + std::to_string(trays_made);
    state->menu_at = state->path + "/Menu";
  }
  state->visible = config.visible;
  state->item_is_menu = config.menu_on_left_click;
  state->icon = glib::sink(pixmaps(icon));
  state->connection = connection;

  const glib::Unique<GDBusNodeInfo> node(g_dbus_node_info_new_for_xml(introspection, error.out()));
  if (!node) return support::fail(std::string("tray icon: ") + (error ? error->message : "bad interface"));
  // No setter is needed, as all the declared properties are read-only.
  static const GDBusInterfaceVTable vtable{&State::on_method, &State::on_get_property, nullptr, {}};
  // The object and the menu are exported before the name is requested, so a tray host that reacts
  // to the registration finds both in place.
  state->object_id =
      g_dbus_connection_register_object(connection.get(), state->path.c_str(), g_dbus_node_info_lookup_interface(node.get(), item_interface),
                                        &vtable, State::hold(state), &State::release, error.out());
  // Zero is GLib's sign of failure; real ids are greater.
  if (state->object_id == 0)
    return support::fail(std::string("tray icon: ") + (error ? error->message : "cannot export the item"));

  // The menu goes on the same connection, so the host finds it under the item's bus name.
  state->menu_root = glib::Object<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  add_items(state->menu_root.get(), config.menu, state);
  state->menu_server = glib::Object<DbusmenuServer>::adopt(dbusmenu_server_new(state->menu_at.c_str()));
  dbusmenu_server_set_root(state->menu_server.get(), state->menu_root.get());

  // The name and the watcher are reported later from the main loop, in either order, so both
  // callbacks try to register and the one that comes first does nothing.
  state->own_id = g_bus_own_name_on_connection(connection.get(), state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               &State::on_name_acquired, &State::on_name_lost, State::hold(state),
                                               &State::release);
  state->watch_id = g_bus_watch_name_on_connection(connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &State::on_watcher_appeared, &State::on_watcher_vanished,
                                                   State::hold(state), &State::release);
  // Has to be read before the next line moves `state` away.
  const bool standard = state->path == item_path;
  std::unique_ptr<Tray> tray(new Tray(std::move(state)));
  if (standard) current_tray = tray.get();
  return tray;
}

// The State may live on until GLib has released its registrations, but it no longer reaches the
// host. Clearing current_tray frees the standard path for a later tray.
Tray::~Tray() {
  state_->shut_down();
  if (current_tray == this) current_tray = nullptr;
}

const std::string& Tray::bus_name() const { return state_->bus_name; }

const std::string& Tray::object_path() const { return state_->path; }

// The icon is checked before anything changes, so a failed update leaves the tray as it was. The
// id, the bus name and the paths stay those of create().
Result<void> Tray::update(const TrayConfig& config) {
  if (auto ok = check_icon(config.icon); !ok) return ok;
  State& s = *state_;
  // The title, tooltip and icon signals carry no value: the tray host reads the property again.
  // The State must therefore hold the new value before the signal is sent.
  auto emit = [&s](const char* signal, GVariant* args) {
    if (s.object_id)
      g_dbus_connection_emit_signal(s.connection.get(), nullptr, s.path.c_str(), item_interface, signal, args, nullptr);
    else
      glib::sink(args);  // dropped unsent
  };
  // The same fallback as in create(); without it an empty title would count as a change and blank
  // the shown text.
  const std::string title = config.title.empty() ? config.id : config.title;
  if (title != s.title) {
    s.title = title;
    emit("NewTitle", nullptr);
  }
  if (config.tooltip != s.tooltip) {
    s.tooltip = config.tooltip;
    emit("NewToolTip", nullptr);
  }
  glib::Variant icon = glib::sink(pixmaps(config.icon));
  // Compares the content, so passing the same pixels again sends no signal and causes no redraw.
  if (!g_variant_equal(icon.get(), s.icon.get())) {
    s.icon = std::move(icon);
    emit("NewIcon", nullptr);
  }
  if (config.visible != s.visible) {
    s.visible = config.visible;
    emit("NewStatus", g_variant_new("(s)", s.visible ? "Active" : "Passive"));
  }
  // Changed without a signal; the new value is what the next read of ItemIsMenu returns.
  s.item_is_menu = config.menu_on_left_click;
  // A new root: the server tells the host the layout changed.
  auto root = glib::Object<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  // The new menu is filled completely before the server gets it, so no half-built menu is shown.
  add_items(root.get(), config.menu, state_);
  if (s.menu_server) dbusmenu_server_set_root(s.menu_server.get(), root.get());
  // Replaces the old root only after the server has switched to the new one. The old items take
  // their handlers and ItemChoice records with them.
  s.menu_root = std::move(root);
  return {};
}

}  // namespace fw::gtk
