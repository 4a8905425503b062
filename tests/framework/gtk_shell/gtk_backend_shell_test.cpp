// The GTK backend with its shell components wired in: the application menu on every window, now
// and later, without shrinking the web view; hotkeys held once.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/backends/gtk/gtk_backend.hpp"
#include "tests/framework/gtk_shell/shell_test_support.hpp"

namespace {

using fw::MenuEntry;
using namespace shell_test;

class BackendShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    backend_->attach(host_);
  }

  static fw::WindowSpec spec(const std::string& label) {
    fw::WindowSpec s;
    s.config.label = label;
    s.config.title = label;
    s.config.width = 640;
    s.config.height = 480;
    s.config.min_width = 300;
    s.config.min_height = 200;
    s.url = "about:blank";
    return s;
  }

  // The web view of the window titled `title`, found among GTK's windows.
  static GtkWidget* webview_of(const std::string& title) {
    GtkWidget* found = nullptr;
    const support::glib::Unique<GList> toplevels(gtk_window_list_toplevels());
    for (GList* t = toplevels.get(); t && !found; t = t->next) {
      const char* text = gtk_window_get_title(GTK_WINDOW(t->data));
      if (!text || title != text) continue;
      found = find_webview(GTK_WIDGET(t->data));
    }
    return found;
  }
  static GtkWidget* find_webview(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    const support::glib::Unique<GList> children(gtk_container_get_children(GTK_CONTAINER(widget)));
    for (GList* c = children.get(); c && !found; c = c->next) found = find_webview(GTK_WIDGET(c->data));
    return found;
  }
  // The menu bar above the web view, if any.
  static GtkWidget* menu_bar(GtkWidget* webview) {
    const support::glib::Unique<GList> siblings(gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(webview))));
    GtkWidget* bar = siblings && GTK_IS_MENU_BAR(siblings->data) ? GTK_WIDGET(siblings->data) : nullptr;
    return bar;
  }
  static bool has_menu_bar(GtkWidget* webview) { return menu_bar(webview) != nullptr; }
  // The web view has the size, and what lies above it has had its room.
  static bool sized(GtkWidget* webview, int width, int height) {
    GtkAllocation at{};
    gtk_widget_get_allocation(webview, &at);
    GtkWidget* bar = menu_bar(webview);
    const int above = bar ? gtk_widget_get_allocated_height(bar) : 0;
    return at.width == width && at.height == height && at.y == above && (!bar || above > 1);
  }

  RecordingHost host_;
  std::unique_ptr<fw::Backend> backend_ = fw::gtk::make_backend();
};

TEST_F(BackendShellTest, EveryWindowGetsTheMenuAndKeepsItsWebViewSize) {
  const std::vector<MenuEntry> menu{
      MenuEntry::submenu("View", {MenuEntry::item("reload", "Reload", "CmdOrCtrl+R")})};
  // Windows are created hidden; the core shows them once placed, as done here.
  auto before = backend_->create_window(spec("before"));
  ASSERT_TRUE(before);
  ASSERT_TRUE((*before)->show());
  ASSERT_TRUE(backend_->set_app_menu(menu));
  auto after_window = backend_->create_window(spec("after"));
  ASSERT_TRUE(after_window);
  ASSERT_TRUE((*after_window)->show());
  const std::map<std::string, fw::BackendWindow*> windows{{"before", before->get()}, {"after", after_window->get()}};
  for (const char* title : {"before", "after"}) {
    GtkWidget* view = webview_of(title);
    ASSERT_NE(view, nullptr) << title;
    EXPECT_TRUE(has_menu_bar(view)) << title;
    EXPECT_TRUE(wait_until([&] { return sized(view, 640, 480); }))
        << title << ": " << gtk_widget_get_allocated_width(view) << "x" << gtk_widget_get_allocated_height(view);
    auto info = windows.at(title)->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->inner_size, (fw::Size{640, 480})) << title;
  }

  // The accelerator works in the window created after the menu was set.
  ASSERT_TRUE((*after_window)->set_focus());
  GtkWidget* after = webview_of("after");
  gtk_widget_grab_focus(after);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_has_focus(after) && gtk_window_is_active(GTK_WINDOW(gtk_widget_get_toplevel(after))); }));
  ASSERT_TRUE(press_keys({"ctrl+r"}));
  ASSERT_TRUE(wait_until([&] { return !host_.menu.empty(); }));
  EXPECT_EQ(host_.menu, std::vector<std::string>{"reload"});

  // A menu that cannot be built changes nothing; an empty one takes the bars away.
  auto bad = backend_->set_app_menu({MenuEntry::submenu("X", {MenuEntry::item("x", "X", "Ctrl+Nope")})});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid accelerator `Ctrl+Nope`: unknown key Nope");
  EXPECT_TRUE(has_menu_bar(after));
  ASSERT_TRUE(backend_->set_app_menu({}));
  for (const char* title : {"before", "after"}) {
    GtkWidget* view = webview_of(title);
    EXPECT_FALSE(has_menu_bar(view)) << title;
    EXPECT_TRUE(wait_until([&] { return sized(view, 640, 480); })) << title;
  }
}

TEST_F(BackendShellTest, AHotKeyIsHeldOnce) {
  const fw::HotKey hotkey = fw::HotKey::make(fw::modifiers::shift | fw::modifiers::super, fw::codes::key_p);
  ASSERT_TRUE(backend_->register_hotkey(hotkey));
  auto again = backend_->register_hotkey(hotkey);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text,
            "HotKey already registered: HotKey { mods: Modifiers(SHIFT | SUPER), key: KeyP, id: 570425378 }");
  ASSERT_TRUE(press_keys({"super+shift+p"}));
  ASSERT_TRUE(wait_until([&] { return host_.hotkeys.size() >= 2; }));
  EXPECT_EQ(host_.hotkeys.size(), 2u);
}

}  // namespace
