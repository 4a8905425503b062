// What pages build natively: a context menu popped up over a window (check and icon items, choices
// reported by id), and a second tray icon beside the first, each on a D-Bus object of its own,
// changed while it is shown.
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "framework/backends/gtk/gtk_menu.hpp"
#include "framework/backends/gtk/gtk_context_menu.hpp"
#include "framework/backends/gtk/gtk_tray.hpp"
#include "tests/framework/gtk_shell/shell_test_support.hpp"

namespace {

using fw::MenuEntry;
using fw::gtk::ContextMenu;
using fw::gtk::Tray;
using namespace shell_test;
namespace glib = support::glib;

// The menu's items in order.
std::vector<GtkWidget*> items_of(GtkWidget* menu) {
  // Only the list cells belong to this function and are freed by the holder; the widgets stay
  // owned by the menu, so the returned pointers last only as long as it does.
  std::vector<GtkWidget*> out;
  const glib::Unique<GList> children(gtk_container_get_children(GTK_CONTAINER(menu)));
  for (GList* c = children.get(); c; c = c->next) out.push_back(GTK_WIDGET(c->data));
  return out;
}

// Both context menu tests build real widgets, so a failed GTK start ends them here, before the
// test body runs.
struct ContextMenuTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(ContextMenuTest, PopsUpOverTheWindowAndReportsChoicesByTheirIds) {
  RecordingHost host;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = gtk_drawing_area_new();
  gtk_widget_set_size_request(view, 200, 150);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  // Showing a window only asks for it; the loop has to run until the view is mapped, because a
  // popup over an unmapped window is refused, as the next test checks.
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(view) != FALSE; }));

  MenuEntry check = MenuEntry::item("\x1fpage-item:1", "Wrap");
  check.checked = true;
  MenuEntry icon = MenuEntry::item("\x1fpage-item:2", "Red", "Ctrl+R");
  // 2 x 2 pixels at four bytes each make the 16 bytes, all set to 200.
  icon.icon = fw::Image{2, 2, std::vector<std::uint8_t>(16, 200)};
  auto built = fw::gtk::build_context_menu({check, MenuEntry::separator(), icon}, GTK_WINDOW(window), view, host);
  ASSERT_TRUE(built) << built.error().text;
  // Taken before the menu is moved into the popup below; the move hands over ownership and leaves
  // the widget where it is, so this pointer and `items` still serve afterwards.
  GtkWidget* menu = built->get();
  const auto items = items_of(menu);
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[0]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[0])));
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
  // An icon does not turn an entry into a check item; only the one with `checked` set becomes one.
  EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(items[2]));

  auto popup = std::make_unique<ContextMenu>(std::move(*built), view);
  ASSERT_TRUE(popup->show(fw::Position{20, 30}));
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(menu) != FALSE; }));
  // Activating the items directly needs no pointer or key events, and the host hears of both at
  // once, in this order, so no wait is needed before the comparison.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[2]));
  EXPECT_EQ(host.menu, (std::vector<std::string>{"\x1fpage-item:1", "\x1fpage-item:2"}));
  EXPECT_TRUE(host.exits.empty());
  popup.reset();  // takes it down with the window still there
  gtk_widget_destroy(window);
}

TEST_F(ContextMenuTest, RefusedForAWindowNotOnScreen) {
  RecordingHost host;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  // The window is never shown, yet building succeeds: the refusal comes from `show`, not from
  // making the menu.
  auto built = fw::gtk::build_context_menu({MenuEntry::item("a", "A")}, GTK_WINDOW(window), view, host);
  ASSERT_TRUE(built);
  ContextMenu popup(std::move(*built), view);
  const auto shown = popup.show(std::nullopt);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().text, "the window is not on screen");
  gtk_widget_destroy(window);
}

// A D-Bus call's reply, made asynchronously (the objects are served by this very loop).
glib::Variant call(const std::string& service, const std::string& path, const char* interface, const char* method,
                   GVariant* args, const char* reply_type) {
  // The callback cannot capture, being a plain C function pointer, so it reaches these two locals
  // through the addresses in `c`.
  glib::Variant result;
  bool done = false;
  struct Call {
    glib::Variant* result;
    bool* done;
  } c{&result, &done};
  const auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  g_dbus_connection_call(
      bus.get(), service.c_str(), path.c_str(), interface, method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr,
      [](GObject* source, GAsyncResult* r, gpointer data) {
        auto& out = *static_cast<Call*>(data);
        // An error reply or one not of `reply_type` gives null here; the error text is dropped and
        // callers see an empty result. `done` is set either way, so a failure ends the wait as
        // well.
        out.result->reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, nullptr));
        *out.done = true;
      },
      &c);
  wait_until([&] { return done; });
  return result;
}

// A property of an item, read asynchronously (the item is served by this very loop).
glib::Variant property(const std::string& service, const std::string& path, const char* name) {
  // `g_variant_get` hands back a new reference through a pointer, hence the out-holder; `take`
  // passes that reference on to the caller.
  glib::OutPtr<GVariant> result;
  bool done = false;
  struct Call {
    glib::OutPtr<GVariant>* result;
    bool* done;
  } call{&result, &done};
  const auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  g_dbus_connection_call(
      bus.get(), service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr,
      [](GObject* source, GAsyncResult* r, gpointer data) {
        auto& c = *static_cast<Call*>(data);
        const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, nullptr));
        // Get answers with the value boxed in a one-field tuple. "(v)" removes both layers, so
        // callers get the bare value and need no `unboxed`.
        if (reply) g_variant_get(reply.get(), "(v)", c.result->out());
        *c.done = true;
      },
      &call);
  wait_until([&] { return done; });
  return result.take();
}

// A child of a container value, and the value inside a variant.
glib::Variant child(const glib::Variant& parent, gsize index) {
  // The child comes with a reference of its own, so nested calls may drop the parent at once. The
  // index must be in range: check the count of an array first.
  return glib::Variant(g_variant_get_child_value(parent.get(), index));
}
glib::Variant unboxed(const glib::Variant& boxed) { return glib::Variant(g_variant_get_variant(boxed.get())); }

TEST(Tray, ASecondIconGetsAnObjectOfItsOwnAndShowsChanges) {
  RecordingHost host;
  fw::TrayConfig first;
  first.id = "program-tray";
  first.tooltip = "Program";
  auto program = Tray::create(first, host);
  ASSERT_TRUE(program) << program.error().text;
  fw::TrayConfig page;
  page.id = "page-tray:mine";
  page.tooltip = "Mine";
  MenuEntry with_icon = MenuEntry::item("\x1fpage-item:7", "Red");
  with_icon.icon = fw::Image{2, 2, std::vector<std::uint8_t>(16, 200)};
  MenuEntry check = MenuEntry::item("\x1fpage-item:8", "Wrap");
  check.checked = true;
  page.menu = {with_icon, check};
  auto mine = Tray::create(page, host);
  ASSERT_TRUE(mine) << mine.error().text;
  EXPECT_EQ((*program)->object_path(), "/StatusNotifierItem");
  EXPECT_NE((*mine)->object_path(), "/StatusNotifierItem");
  EXPECT_TRUE((*mine)->object_path().starts_with("/StatusNotifierItem/"));
  // The calls below address the icon by this name, so it must have an owner before the first one
  // is sent.
  ASSERT_TRUE(wait_for_bus_name((*mine)->bus_name(), true));

  const std::string service = (*mine)->bus_name();
  // Its menu, as a tray host reads it: the icon as PNG bytes, the check item's mark.
  const glib::Variant layout = call(service, (*mine)->object_path() + "/Menu", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  ASSERT_TRUE(layout);
  // The reply is (revision, root item), and an item is (id, properties, children): index 1 picks
  // the root, index 2 its children.
  const glib::Variant children = child(child(layout, 1), 2);
  ASSERT_EQ(g_variant_n_children(children.get()), 2u);
  // Each child sits in a variant of its own, so it is unboxed before its properties at index 1 can
  // be read.
  const glib::Variant icon_item = unboxed(child(children, 0));
  const glib::Variant icon(
      g_variant_lookup_value(child(icon_item, 1).get(), "icon-data", G_VARIANT_TYPE("ay")));
  ASSERT_TRUE(icon);
  gsize n = 0;
  const auto* png = static_cast<const guchar*>(g_variant_get_fixed_array(icon.get(), &n, 1));
  ASSERT_GT(n, 8u);
  // A PNG starts with an eight-byte signature whose first byte is not text; the letters follow at
  // offset 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png) + 1, 3), "PNG");
  const glib::Variant check_item = unboxed(child(children, 1));
  // A failed lookup leaves this untouched, and -1 cannot be mistaken for the expected mark.
  gint32 state = -1;
  EXPECT_TRUE(g_variant_lookup(child(check_item, 1).get(), "toggle-state", "i", &state));
  EXPECT_EQ(state, 1);
  glib::Variant tip = property(service, (*mine)->object_path(), "ToolTip");
  ASSERT_TRUE(tip);
  const gchar* text = nullptr;
  // Index 2 of the tooltip tuple is its title. "&s" borrows the string from `tip`, so `text` has
  // to be read again whenever `tip` is replaced.
  g_variant_get_child(tip.get(), 2, "&s", &text);
  EXPECT_STREQ(text, "Mine");

  page.tooltip = "Changed";
  page.visible = false;
  // The same config goes in again with two fields changed, on the same object: path and bus name
  // still answer, now with the new tooltip and, for a hidden icon, the status "Passive".
  ASSERT_TRUE((*mine)->update(page));
  tip = property(service, (*mine)->object_path(), "ToolTip");
  ASSERT_TRUE(tip);
  g_variant_get_child(tip.get(), 2, "&s", &text);
  EXPECT_STREQ(text, "Changed");
  const glib::Variant status = property(service, (*mine)->object_path(), "Status");
  ASSERT_TRUE(status);
  EXPECT_STREQ(g_variant_get_string(status.get(), nullptr), "Passive");
  // The program's icon is another object and keeps what it had.
  tip = property((*program)->bus_name(), "/StatusNotifierItem", "ToolTip");
  ASSERT_TRUE(tip);
  g_variant_get_child(tip.get(), 2, "&s", &text);
  EXPECT_STREQ(text, "Program");
}

}  // namespace
