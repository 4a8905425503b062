// The menu bar: what it shows, that its accelerators reach the host while the web view has the
// keyboard focus, the standard items' effects, and that adding it leaves the web view's size alone.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/backends/gtk/gtk_menu.hpp"
#include "framework/backends/gtk/gtk_window.hpp"
#include "tests/framework/gtk_shell/shell_test_support.hpp"

namespace {

using fw::MenuEntry;
using fw::StandardItem;
using fw::gtk::MenuBar;
using namespace shell_test;

// Builds menu bars from trees of MenuEntry and checks them from the outside. Some tests only
// convert labels and accelerators; the fixture's tests put a bar above a real web view in a GTK
// window, then read the widgets back, press keys or activate items, and look at what reached the
// recording host, the page or the window. In the fixture, build() comes before anything that uses
// the bar, and show_focused() before any key press. Effects that arrive through the X server or
// the web view are waited for before they are checked.
fw::AboutInfo about_info() {
  fw::AboutInfo about;
  about.name = "Demo";
  about.version = "1.2.3";
  about.website = "https://example.org/";
  about.copyright = "© 2025 Example";
  return about;
}

// The rows expected in ShowsTitlesLabelsMnemonicsAndAccelerators follow this order exactly, and
// other tests find items by these labels, so a change here needs the same change there. "&File"
// and "snake_case && Docs" are here to exercise the mnemonic conversion inside a real bar.
std::vector<MenuEntry> sample_menu() {
  auto std_item = MenuEntry::std_item;
  auto sep = MenuEntry::separator;
  MenuEntry disabled = MenuEntry::item("off", "Disabled");
  disabled.enabled = false;
  return {
      MenuEntry::submenu("Demo", {MenuEntry::about_item(about_info()), sep(),
                                  MenuEntry::item("prefs", "Preferences…", "CmdOrCtrl+,"), sep(),
                                  std_item(StandardItem::services), sep(), std_item(StandardItem::hide),
                                  std_item(StandardItem::hide_others), std_item(StandardItem::show_all), sep(),
                                  std_item(StandardItem::quit)}),
      MenuEntry::submenu("&File", {MenuEntry::item("new", "New Issue", "CmdOrCtrl+N"), sep(),
                                   std_item(StandardItem::close_window)}),
      MenuEntry::submenu("Edit", {std_item(StandardItem::undo), std_item(StandardItem::redo), sep(),
                                  std_item(StandardItem::cut), std_item(StandardItem::copy),
                                  std_item(StandardItem::paste), std_item(StandardItem::select_all)}),
      MenuEntry::submenu("View", {MenuEntry::item("reload", "Reload", "CmdOrCtrl+R"),
                                  MenuEntry::item("force_reload", "Force Reload", "CmdOrCtrl+Shift+R"), sep(),
                                  MenuEntry::item("zoom_in", "Zoom In", "CmdOrCtrl+="),
                                  MenuEntry::item("zoom_out", "Zoom Out", "CmdOrCtrl+-"),
                                  MenuEntry::item("zoom_reset", "Actual Size", "CmdOrCtrl+0"), sep(),
                                  std_item(StandardItem::fullscreen)}),
      MenuEntry::submenu("Window", {std_item(StandardItem::minimize), std_item(StandardItem::maximize), sep(),
                                    std_item(StandardItem::close_window)}),
      MenuEntry::submenu("Help", {MenuEntry::item("docs", "snake_case && Docs"), disabled}),
  };
}

// GTK hands over the list but not the widgets in it: the list is freed here, and the returned
// pointers are borrowed and valid only while the widgets live.
std::vector<GtkWidget*> children(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  const support::glib::Unique<GList> list(gtk_container_get_children(GTK_CONTAINER(shell)));
  for (GList* c = list.get(); c; c = c->next) out.push_back(static_cast<GtkWidget*>(c->data));
  return out;
}

// What an item shows: its label (with GTK's mnemonic marks) and, when it has one, the chord at its
// right, read from the widgets the user sees.
std::pair<std::string, std::string> shown(GtkWidget* item) {
  // An item without an accelerator has a bare label as its child. One with an accelerator has a
  // container holding two labels, which the loop below tells apart.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_LABEL(child)) return {gtk_label_get_label(GTK_LABEL(child)), ""};
  std::pair<std::string, std::string> out;
  for (GtkWidget* part : children(child)) {
    const std::string text = gtk_label_get_label(GTK_LABEL(part));
    // The chord is recognised by its widget name and not by its position, so the order of the two
    // labels does not matter.
    if (std::string_view(gtk_widget_get_name(part)) == "accelerator") out.second = text;
    else out.first = text;
  }
  return out;
}

// Each entry of the bar as "Submenu/Label" (labels with GTK's mnemonic marks), a tab and the
// accelerator when there is one, "(off)" for a disabled item, "Submenu/---" for a separator.
std::vector<std::string> describe(const MenuBar& bar) {
  std::vector<std::string> rows;
  for (GtkWidget* top : children(bar.widget())) {
    const std::string title = gtk_menu_item_get_label(GTK_MENU_ITEM(top));
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top));
    // A top-level item without a submenu gets a row of its own, so it shows up as a mismatch
    // instead of vanishing from the list.
    if (!submenu) {
      rows.push_back(title + " (no submenu)");
      continue;
    }
    for (GtkWidget* item : children(submenu)) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        rows.push_back(title + "/---");
        continue;
      }
      // For example, title "View", label "Reload" and chord "Ctrl+R" make the row "View/Reload", a
      // tab, "Ctrl+R".
      const auto [label, accel] = shown(item);
      std::string row = title + "/" + label;
      if (!accel.empty()) row += "\t" + accel;
      if (!gtk_widget_get_sensitive(item)) row += " (off)";
      rows.push_back(row);
    }
  }
  return rows;
}

// Both names are matched as GTK holds them, after the mnemonic conversion: "_Exit" finds the item,
// "Exit" does not. The first match wins, and null means there was none.
GtkWidget* find_item(const MenuBar& bar, const std::string& title, const std::string& label) {
  for (GtkWidget* top : children(bar.widget())) {
    if (title != gtk_menu_item_get_label(GTK_MENU_ITEM(top))) continue;
    for (GtkWidget* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
      // Separators are ruled out first because shown() expects an item with a label inside.
      if (!GTK_IS_SEPARATOR_MENU_ITEM(item) && label == shown(item).first) return item;
    }
  }
  return nullptr;
}

TEST(GtkMnemonic, AmpersandsBecomeUnderscoresAndLiteralUnderscoresAreDoubled) {
  // GTK reads a single underscore as the mnemonic mark, so a literal one must be doubled. In
  // "&&&A" the first two ampersands make one literal "&" and the third marks the A, giving "&_A".
  // A trailing ampersand has no letter to mark and stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"&File", "_File"}, {"Cu&t", "Cu_t"}, {"Save && Quit", "Save & Quit"},
      {"snake_case", "snake__case"}, {"Plain", "Plain"}, {"&&&A", "&_A"}, {"Tom &", "Tom &"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(fw::gtk::gtk_mnemonic(given), expected) << given;
}

TEST(GtkAccelerator, KeysAndModifiersBecomeGdkValues) {
  struct Case {
    const char* text;
    guint key;
    // Or-ed masks are plain integers in C++; they are cast back to GdkModifierType for the
    // comparison.
    guint mods;
  };
  // Letters are expected as lower-case key values even with Shift: "CmdOrCtrl+Shift+R" is
  // GDK_KEY_r plus the shift mask, not GDK_KEY_R. CmdOrCtrl means Control here, and Alt is GDK's
  // MOD1.
  const std::vector<Case> cases{
      {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK},
      {"CmdOrCtrl+Shift+R", GDK_KEY_r, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"CmdOrCtrl+=", GDK_KEY_equal, GDK_CONTROL_MASK},
      {"CmdOrCtrl+-", GDK_KEY_minus, GDK_CONTROL_MASK},
      {"CmdOrCtrl+0", GDK_KEY_0, GDK_CONTROL_MASK},
      {"CmdOrCtrl+3", GDK_KEY_3, GDK_CONTROL_MASK},
      {"Ctrl+Alt+H", GDK_KEY_h, GDK_CONTROL_MASK | GDK_MOD1_MASK},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
      {"Super+Delete", GDK_KEY_Delete, GDK_SUPER_MASK},
      {"Shift+PageDown", GDK_KEY_Page_Down, GDK_SHIFT_MASK},
  };
  for (const Case& c : cases) {
    auto accel = fw::gtk::gtk_accelerator(c.text);
    ASSERT_TRUE(accel) << c.text << ": " << accel.error().text;
    EXPECT_EQ(*accel, (fw::gtk::GtkAccel{c.key, GdkModifierType(c.mods)})) << c.text;
  }
  // The message quotes the whole accelerator and then names the part that could not be read, be it
  // the key or the modifier.
  EXPECT_EQ(fw::gtk::gtk_accelerator("Ctrl+Nope").error().text, "invalid accelerator `Ctrl+Nope`: unknown key Nope");
  EXPECT_EQ(fw::gtk::gtk_accelerator("Hyper+X").error().text, "invalid accelerator `Hyper+X`: unknown modifier Hyper");
}

// Each test gets a fresh window with a vertical box that holds only the web view. The window
// starts hidden and without a bar, so a test decides whether the bar is installed before or after
// showing.
class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    box_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(box_));
    webview_ = webkit_web_view_new();
    // Expand and fill are both on, so the web view takes all the height that a bar above it
    // leaves.
    gtk_box_pack_start(box_, webview_, TRUE, TRUE, 0);
    gtk_window_set_default_size(window_, 800, 600);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs for
    // its cast. Returning TRUE stops GTK from destroying the window on a close request.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                       ++*static_cast<int*>(data);
                       return gboolean(TRUE);  // the test keeps its window
                     }),
                     &close_requests_);
  }
  void TearDown() override {
    // The bar goes while its window still exists.
    bar_.reset();
    // The window is null when SetUp failed early, since TearDown runs even then, or when a test
    // destroyed the window itself.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  void build(const std::vector<MenuEntry>& menu = sample_menu()) {
    // A failed ASSERT here leaves only this helper, not the test that called it.
    auto bar = MenuBar::build(menu, window_, webview_, host_);
    ASSERT_TRUE(bar) << bar.error().text;
    (*bar)->install(box_, bar_.get());
    // The old bar is handed to install() just above, null the first time, so it must live until
    // that call returns. This assignment then destroys it.
    bar_ = std::move(*bar);
  }

  // Shows the window with a page whose editable text has the focus, and gives the window and its
  // web view the keyboard focus.
  void show_focused() {
    bool loaded = false;
    g_signal_connect(webview_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    // The caret offset counts child nodes, not letters: 1 is after the div's only text node, at
    // the end of "hello world". With the caret in editable text, a chord that leaked through as
    // typing would change the content.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(webview_),
                              "<div id=e contenteditable>hello world</div>"
                              "<script>const e = document.getElementById('e'); e.focus();"
                              "getSelection().collapse(e, 1);</script>",
                              "http://localhost/");
    gtk_widget_show_all(GTK_WIDGET(window_));
    ASSERT_TRUE(wait_until([&] { return loaded; }));
    // The handler holds the address of a local variable and must be gone before this method
    // returns, or a later load would write to a dead stack slot.
    g_signal_handlers_disconnect_matched(webview_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
    gtk_window_present(window_);
    gtk_widget_grab_focus(webview_);
    // Activation and focus are granted asynchronously. Keys pressed before both have arrived could
    // go to another window or be lost.
    ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(window_) && gtk_widget_has_focus(webview_); }));
  }

  // The result of a script in the page, as text.
  std::string page_value(const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    // The answer comes through a callback that writes into the local result, so the method has to
    // wait for it before returning.
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(webview_), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* r, gpointer data) {
          auto& out = *static_cast<Result*>(data);
          // A script that throws gives a null value here and leaves the text empty, the same as a
          // script whose result is an empty string.
          if (const auto value = support::glib::Object<JSCValue>::adopt(
                  webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), r, nullptr))) {
            const support::glib::Unique<char> text(jsc_value_to_string(value.get()));
            out.text = text.get();
          }
          // Set last and on failure too, so the wait below ends only once the text is final, and
          // does not hang on a script error.
          out.done = true;
        },
        &result);
    wait_until([&] { return result.done; });
    return result.text;
  }

  // Asks the page until `script` gives `expected` (the page takes its time with editing).
  bool page_reaches(const std::string& script, const std::string& expected) {
    // Every poll runs the script anew and waits for its own answer, so one wait is nested in
    // another.
    return wait_until([&] { return page_value(script) == expected; });
  }

  // Bars are built with a reference to this host, which is declared before bar_ and so outlives
  // it.
  RecordingHost host_;
  GtkWindow* window_ = nullptr;
  GtkBox* box_ = nullptr;
  GtkWidget* webview_ = nullptr;
  // Null until build() has run. The fixture owns the bar, while the widgets above belong to GTK's
  // window.
  std::unique_ptr<MenuBar> bar_;
  int close_requests_ = 0;
};

TEST_F(MenuBarTest, ShowsTitlesLabelsMnemonicsAndAccelerators) {
  build();
  // Labels appear in GTK's form and CmdOrCtrl as Ctrl. The standard items carry no label or chord
  // in sample_menu(), so rows such as "Demo/_Hide" with Ctrl+H pin down what the menu bar supplies
  // itself.
  const std::vector<std::string> expected{
      "Demo/_About", "Demo/---", "Demo/Preferences…\tCtrl+,", "Demo/---", "Demo/Services", "Demo/---",
      "Demo/_Hide\tCtrl+H", "Demo/Hide Others\tCtrl+Alt+H", "Demo/Show All", "Demo/---", "Demo/_Exit",
      "_File/New Issue\tCtrl+N", "_File/---", "_File/Close\tAlt+F4",
      "Edit/Undo\tCtrl+Z", "Edit/Redo\tCtrl+Y", "Edit/---", "Edit/Cu_t\tCtrl+X", "Edit/_Copy\tCtrl+C",
      "Edit/_Paste\tCtrl+V", "Edit/Select _All\tCtrl+A",
      "View/Reload\tCtrl+R", "View/Force Reload\tCtrl+Shift+R", "View/---", "View/Zoom In\tCtrl+=",
      "View/Zoom Out\tCtrl+-", "View/Actual Size\tCtrl+0", "View/---", "View/Toggle Full Screen",
      "Window/_Minimize\tCtrl+M", "Window/Ma_ximize", "Window/---", "Window/Close\tAlt+F4",
      "Help/snake__case & Docs", "Help/Disabled (off)",
  };
  const std::vector<std::string> rows = describe(*bar_);
  // Running to the longer of the two lists reports a missing or surplus row as "(none)" without
  // reading past either end.
  for (std::size_t i = 0; i < std::max(rows.size(), expected.size()); ++i)
    EXPECT_EQ(i < rows.size() ? rows[i] : "(none)", i < expected.size() ? expected[i] : "(none)") << "row " << i;
}

TEST_F(MenuBarTest, AnUnreadableAcceleratorFailsTheWholeBar) {
  // The bad accelerator sits one submenu down and after a good one, so looking only at the first
  // level would miss it.
  const std::vector<MenuEntry> menu{MenuEntry::submenu(
      "A", {MenuEntry::item("a", "A", "Ctrl+A"), MenuEntry::submenu("Deeper", {MenuEntry::item("b", "B", "Ctrl+Nope")})})};
  auto bar = MenuBar::build(menu, window_, webview_, host_);
  ASSERT_FALSE(bar);
  EXPECT_EQ(bar.error().text, "invalid accelerator `Ctrl+Nope`: unknown key Nope");
  // The check needs no window, web view or host, and must give the same error as building does.
  auto checked = MenuBar::check(menu);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, "invalid accelerator `Ctrl+Nope`: unknown key Nope");
  EXPECT_TRUE(MenuBar::check(sample_menu()));
}

TEST_F(MenuBarTest, AcceleratorsChooseCustomItemsWhileTheWebViewHasTheFocus) {
  build();
  show_focused();
  ASSERT_TRUE(press_keys({"ctrl+r", "ctrl+shift+r", "ctrl+equal", "ctrl+minus", "ctrl+0", "ctrl+comma", "ctrl+n"}));
  // Seven chords were sent, one for each custom item with an accelerator. Waiting for all seven
  // before comparing also verifies their order.
  ASSERT_TRUE(wait_until([&] { return host_.menu.size() >= 7; }));
  EXPECT_EQ(host_.menu, (std::vector<std::string>{"reload", "force_reload", "zoom_in", "zoom_out", "zoom_reset",
                                                  "prefs", "new"}));
  // The page never saw the chords as typing.
  EXPECT_EQ(page_value("document.getElementById('e').textContent"), "hello world");
}

TEST_F(MenuBarTest, EditingItemsActOnThePage) {
  build();
  show_focused();
  const std::string text = "document.getElementById('e').textContent";
  ASSERT_TRUE(press_keys({"ctrl+a"}));
  // Each step depends on the one before: cut needs the selection, and undo needs the cut. The page
  // edits in its own time, so the result is awaited before the next key is sent.
  EXPECT_TRUE(page_reaches("getSelection().toString()", "hello world"));
  ASSERT_TRUE(press_keys({"ctrl+x"}));
  EXPECT_TRUE(page_reaches(text, ""));
  ASSERT_TRUE(press_keys({"ctrl+z"}));
  EXPECT_TRUE(page_reaches(text, "hello world"));
  // Standard items act by themselves; only custom items report an id to the host.
  EXPECT_TRUE(host_.menu.empty());
}

TEST_F(MenuBarTest, WindowItemsActOnTheirWindow) {
  build();
  show_focused();
  // Close asks like the title bar's button does; the window stays when the request is refused.
  ASSERT_TRUE(press_keys({"alt+F4"}));
  // The count comes from the fixture's delete-event handler, which refuses the request, so the
  // window must still be visible afterwards.
  ASSERT_TRUE(wait_until([&] { return close_requests_ == 1; }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_)));
  // Hide asks the host, which knows whether a hidden window could be brought back.
  fw::gtk::set_window_label(window_, "demo");
  ASSERT_TRUE(press_keys({"ctrl+h"}));
  ASSERT_TRUE(wait_until([&] { return !host_.hides.empty(); }));
  // The host is told the window's label, which is why one was set before the key press.
  EXPECT_EQ(host_.hides, std::vector<std::string>{"demo"});
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_)));
  // Quit asks the host to end the program; it reports nothing as a menu event.
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(*bar_, "Demo", "_Exit")));
  EXPECT_EQ(host_.exits, std::vector<int>{0});
  // Items without effect do nothing, and report nothing.
  for (const char* label : {"Services", "Hide Others", "Show All"})
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(*bar_, "Demo", label)));
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(*bar_, "View", "Toggle Full Screen")));
  EXPECT_TRUE(host_.menu.empty());
  // Still the single exit from before: none of the items activated since has added another.
  EXPECT_EQ(host_.exits, std::vector<int>{0});
}

TEST_F(MenuBarTest, ABarTakenAwayWithAMenuOpenClosesItFirst) {
  // The program ending (a session's end, Quit from the tray) while the user has a menu open. Run
  // with G_DEBUG=fatal-criticals: GTK's complaints about a menu closed outside its window end it.
  build();
  show_focused();
  // F10 is GTK's standard key for opening a window's menu bar.
  ASSERT_TRUE(press_keys({"F10"}));
  // A selected item shows that the menu is really active; removing the bar earlier would not
  // exercise the open-menu case.
  ASSERT_TRUE(wait_until([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar_->widget())) != nullptr; }));
  bar_.reset();
  gtk_widget_destroy(GTK_WIDGET(window_));
  // Tells TearDown that the window is already gone, so it is not destroyed twice.
  window_ = nullptr;
  while (gtk_events_pending()) gtk_main_iteration();
}

TEST_F(MenuBarTest, AboutShowsANonModalDialogThatEscCloses) {
  build();
  show_focused();
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(*bar_, "Demo", "_About")));
  GtkWidget* dialog = nullptr;
  // The list also contains hidden toplevels, hence the visibility test in the loop.
  support::glib::Unique<GList> toplevels(gtk_window_list_toplevels());
  for (GList* t = toplevels.get(); t; t = t->next)
    if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) dialog = GTK_WIDGET(t->data);
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "About Demo");
  support::glib::OutPtr<char> text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  // g_object_get returns a copy of the string that the caller must free, which the OutPtr takes
  // care of.
  g_object_get(dialog, "text", text.out(), "message-type", &type, nullptr);
  EXPECT_STREQ(text.get(), "Name: Demo\nVersion: 1.2.3\nWebsite: https://example.org/\n\n© 2025 Example\n");
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window_);
  // A modal dialog would block input to the window while it is open.
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_TRUE(host_.menu.empty());

  // About again while it is open: the same dialog, no second one.
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(*bar_, "Demo", "_About")));
  int dialogs = 0;
  // The earlier list is a snapshot and could not show a second dialog, so a new one is fetched.
  // Hidden dialogs count as well this time.
  toplevels.reset(gtk_window_list_toplevels());
  for (GList* t = toplevels.get(); t; t = t->next) dialogs += GTK_IS_MESSAGE_DIALOG(t->data) ? 1 : 0;
  EXPECT_EQ(dialogs, 1);

  // GObject sets this pointer to null when the dialog is finalised. That is what the last wait
  // looks for; otherwise the pointer would dangle after the dialog closed.
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
  gtk_window_present(GTK_WINDOW(dialog));
  // Escape goes to whichever window has the keyboard, so the dialog must be active first.
  ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }));
  ASSERT_TRUE(press_keys({"Escape"}));
  EXPECT_TRUE(wait_until([&] { return dialog == nullptr; }));
}

TEST_F(MenuBarTest, TheWindowGrowsByTheBarAndTheWebViewKeepsItsSize) {
  gtk_widget_show_all(GTK_WIDGET(window_));
  auto webview_is = [&](int width, int height) {
    return gtk_widget_get_allocated_width(webview_) == width && gtk_widget_get_allocated_height(webview_) == height;
  };
  // The starting size must have settled before the bar arrives, or the later comparison would
  // prove nothing.
  ASSERT_TRUE(wait_until([&] { return webview_is(800, 600); }));

  build();
  // The height depends on theme and font, so it is asked for and not written as a number. With a
  // bar of 25 pixels the window would have to become 800 by 625.
  const int bar_height = bar_->height();
  ASSERT_GT(bar_height, 0);
  EXPECT_TRUE(wait_until([&] { return gtk_widget_get_allocated_height(bar_->widget()) == bar_height && webview_is(800, 600); }))
      << gtk_widget_get_allocated_width(webview_) << "x" << gtk_widget_get_allocated_height(webview_);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600 + bar_height);

  // A new menu for the window takes the old bar's place, not a second slot.
  build({MenuEntry::submenu("Only", {MenuEntry::item("x", "X", "Ctrl+X")})});
  // Two children are the new bar and the web view; a third would mean that the old bar was left in
  // the box.
  EXPECT_EQ(children(GTK_WIDGET(box_)).size(), 2u);
  EXPECT_EQ(children(GTK_WIDGET(box_)).front(), bar_->widget());
  EXPECT_TRUE(wait_until([&] { return gtk_widget_get_allocated_height(bar_->widget()) == bar_->height() && webview_is(800, 600); }));

  // Without a bar the window is as small as before, the web view as large.
  bar_->take_out();
  EXPECT_EQ(children(GTK_WIDGET(box_)).size(), 1u);
  EXPECT_TRUE(wait_until([&] {
    // The window size is read again at each poll because shrinking takes effect later. The outer
    // variables are reused so that a failure prints the last size seen.
    gtk_window_get_size(window_, &width, &height);
    return height == 600 && webview_is(800, 600);
  })) << width << "x" << height;
}

}  // namespace
