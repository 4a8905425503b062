#include "framework/backends/gtk/gtk_menu.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <webkit2/webkit2.h>

#include "framework/backends/gtk/gtk_dialog.hpp"
#include "framework/backends/gtk/gtk_window.hpp"
#include "framework/core/accelerator.hpp"

namespace fw::gtk {
namespace {

// Keys named by more than one word, or named differently from their GDK key symbol.
constexpr std::array<std::pair<std::string_view, guint>, 16> named_keys{{
    {"Enter", GDK_KEY_Return}, {"Return", GDK_KEY_Return}, {"Esc", GDK_KEY_Escape}, {"Escape", GDK_KEY_Escape},
    {"Space", GDK_KEY_space}, {"Tab", GDK_KEY_Tab}, {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
    {"Insert", GDK_KEY_Insert}, {"Home", GDK_KEY_Home}, {"End", GDK_KEY_End}, {"PageUp", GDK_KEY_Page_Up},
    {"PageDown", GDK_KEY_Page_Down}, {"Plus", GDK_KEY_plus}, {"Up", GDK_KEY_Up}, {"Down", GDK_KEY_Down},
}};

// The key symbol of a key as the accelerator parser gives it ("R", ",", "F4", "Delete").
guint keyval_of(const std::string& key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return GDK_KEY_a + static_cast<guint>(c - 'A');
    if (c >= '0' && c <= '9') return GDK_KEY_0 + static_cast<guint>(c - '0');
    switch (c) {
      case ',': return GDK_KEY_comma;
      case '=': return GDK_KEY_equal;
      case '-': return GDK_KEY_minus;
      case '.': return GDK_KEY_period;
      case '/': return GDK_KEY_slash;
      case ';': return GDK_KEY_semicolon;
      case '\'': return GDK_KEY_apostrophe;
      case '[': return GDK_KEY_bracketleft;
      case ']': return GDK_KEY_bracketright;
      case '\\': return GDK_KEY_backslash;
      case '`': return GDK_KEY_grave;
      case '+': return GDK_KEY_plus;
      default: return GDK_KEY_VoidSymbol;
    }
  }
  for (auto [name, keyval] : named_keys) {
    if (g_ascii_strcasecmp(std::string(name).c_str(), key.c_str()) == 0) return keyval;
  }
  // "F4", "Left", "Right", and every other key under its own GDK name.
  return gdk_keyval_from_name(key.c_str());
}

// What a menu item does when chosen; lives as long as the item's "activate" handler.
struct ItemAction {
  BackendHost* host;
  GtkWindow* window;    // the item's window: the item lives inside it
  GtkWidget* webview;   // the window's web view, a child of the window
  MenuEntry::Kind kind;
  StandardItem standard;
  std::string id;
  AboutInfo about;
};

void run_editing_command(GtkWidget* webview, const char* command) {
  // The editing command acts on the page's focused frame and selection directly. The other way,
  // replaying the key chord to the web view as a synthetic key event, would need a hardware
  // keycode and keymap state that WebKit checks, and the chord would meet this window's
  // accelerator table again.
  if (webview && WEBKIT_IS_WEB_VIEW(webview))
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(webview), command);
}

void on_activate(GtkMenuItem* /*item*/, gpointer data) {
  const auto& a = *static_cast<const ItemAction*>(data);
  if (a.kind == MenuEntry::Kind::custom) {
    a.host->menu_event(a.id);
    return;
  }
  switch (a.standard) {
    case StandardItem::about: show_about_dialog(a.window, a.about); break;
    case StandardItem::hide: a.host->hide_requested(window_label(a.window)); break;
    case StandardItem::quit: a.host->exit_requested(0); break;
    // Like the title bar's close button: GTK sends the window a delete event.
    case StandardItem::close_window: gtk_window_close(a.window); break;
    case StandardItem::minimize: gtk_window_iconify(a.window); break;
    case StandardItem::maximize: gtk_window_maximize(a.window); break;
    case StandardItem::undo: run_editing_command(a.webview, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::redo: run_editing_command(a.webview, WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::cut: run_editing_command(a.webview, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::copy: run_editing_command(a.webview, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::paste: run_editing_command(a.webview, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::select_all: run_editing_command(a.webview, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    // Present and clickable, with no effect.
    case StandardItem::services:
    case StandardItem::hide_others:
    case StandardItem::show_all:
    case StandardItem::fullscreen:
    case StandardItem::separator: break;
  }
}

void free_action(gpointer data, GClosure* /*closure*/) { delete static_cast<ItemAction*>(data); }

// An item's icon at menu size (16 logical pixels at most), or none for a malformed image.
glib::Object<GdkPixbuf> menu_icon(const Image& image) {
  if (image.empty() || image.rgba.size() != std::size_t{image.width} * image.height * 4) return {};
  const glib::Unique<GBytes> bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  auto pixbuf = glib::Object<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width) * 4));
  constexpr int size = 16;
  if (image.width <= size && image.height <= size) return pixbuf;
  const double scale = static_cast<double>(size) / std::max(image.width, image.height);
  return glib::Object<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf.get(),
                                                                std::max(1, static_cast<int>(image.width * scale)),
                                                                std::max(1, static_cast<int>(image.height * scale)),
                                                                GDK_INTERP_BILINEAR));
}

class Builder {
 public:
  Builder(GtkWindow* window, GtkWidget* webview, BackendHost& host, GtkAccelGroup* group)
      : window_(window), webview_(webview), host_(host), group_(group) {}

  // Appends the entries to `shell` (the bar or a submenu).
  Result<void> add(GtkMenuShell* shell, const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& e : entries) {
      GtkWidget* item = nullptr;
      switch (e.kind) {
        case MenuEntry::Kind::submenu: {
          item = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(e.label).c_str());
          GtkWidget* menu = gtk_menu_new();
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
          if (auto r = add(GTK_MENU_SHELL(menu), e.children); !r) {
            const auto held = glib::Object<GtkWidget>::ref_sink(item);  // not yet in a shell: floating
            gtk_widget_destroy(item);
            return r;
          }
          break;
        }
        case MenuEntry::Kind::custom: {
          auto made = make_item(e.label, e.accelerator, e);
          SUPPORT_TRY(made);
          item = *made;
          gtk_widget_set_sensitive(item, e.enabled);
          break;
        }
        case MenuEntry::Kind::standard: {
          if (e.standard == StandardItem::separator) {
            item = gtk_separator_menu_item_new();
            break;
          }
          const StandardItemText text = standard_item_text(e.standard);
          std::optional<std::string> accelerator;
          if (text.accelerator) accelerator = std::string(*text.accelerator);
          auto made = make_item(std::string(text.label), accelerator, e);
          SUPPORT_TRY(made);
          item = *made;
          break;
        }
      }
      gtk_widget_show(item);
      gtk_menu_shell_append(shell, item);
    }
    return {};
  }

 private:
  // An item with its label, its accelerator in the window's table and its action; floating.
  Result<GtkWidget*> make_item(const std::string& label, const std::optional<std::string>& accelerator,
                               const MenuEntry& e) {
    std::optional<GtkAccel> accel;
    if (accelerator) {
      auto parsed = gtk_accelerator(*accelerator);
      SUPPORT_TRY(parsed);
      accel = *parsed;
    }
    GtkWidget* item = nullptr;
    const bool check = e.kind == MenuEntry::Kind::custom && e.checked.has_value();
    const bool icon = e.kind == MenuEntry::Kind::custom && e.icon && !e.icon->empty();
    if (!accel && !icon) {
      item = check ? gtk_check_menu_item_new_with_mnemonic(gtk_mnemonic(label).c_str())
                   : gtk_menu_item_new_with_mnemonic(gtk_mnemonic(label).c_str());
    } else {
      // The chord is shown in the menu's own words and order ("Ctrl+Shift+R"); GTK's accel label
      // would write "Shift+Ctrl+R".
      item = check ? gtk_check_menu_item_new() : gtk_menu_item_new();
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, accel ? 24 : 6);
      if (icon) {
        if (auto pixbuf = menu_icon(*e.icon)) gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
      }
      GtkWidget* text = gtk_label_new_with_mnemonic(gtk_mnemonic(label).c_str());
      gtk_label_set_mnemonic_widget(GTK_LABEL(text), item);
      gtk_label_set_xalign(GTK_LABEL(text), 0);
      gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
      if (accel) {
        GtkWidget* keys = gtk_label_new(shown_as(parse_accelerator(*accelerator).value(), linux_modifiers).c_str());
        gtk_widget_set_name(keys, "accelerator");
        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
        gtk_box_pack_end(GTK_BOX(row), keys, FALSE, FALSE, 0);
        gtk_widget_add_accelerator(item, "activate", group_, accel->key, accel->mods, GTK_ACCEL_VISIBLE);
      }
      gtk_container_add(GTK_CONTAINER(item), row);
      gtk_widget_show_all(row);
    }
    // Set before the action is connected: the state a menu is built with is no choice.
    if (check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *e.checked);
    auto* action = new ItemAction{&host_, window_, webview_, e.kind, e.standard, e.id, e.about};
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), action, free_action, GConnectFlags(0));
    return item;
  }

  GtkWindow* window_;
  GtkWidget* webview_;
  BackendHost& host_;
  GtkAccelGroup* group_;
};

}  // namespace

std::string gtk_mnemonic(std::string_view label) {
  std::string out;
  out.reserve(label.size() + 2);
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += i + 1 < label.size() ? '_' : '&';  // a final "&" marks nothing
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

Result<GtkAccel> gtk_accelerator(std::string_view text) {
  auto parsed = parse_accelerator(text);
  SUPPORT_TRY(parsed);
  const guint key = keyval_of(parsed->key);
  if (key == GDK_KEY_VoidSymbol || key == 0)
    return support::fail("invalid accelerator `" + std::string(text) + "`: unknown key " + parsed->key);
  guint mods = 0;
  if (parsed->ctrl) mods |= GDK_CONTROL_MASK;
  if (parsed->shift) mods |= GDK_SHIFT_MASK;
  if (parsed->alt) mods |= GDK_MOD1_MASK;
  if (parsed->super) mods |= GDK_SUPER_MASK;
  return GtkAccel{key, GdkModifierType(mods)};
}

Result<void> MenuBar::check(const std::vector<MenuEntry>& menu) {
  for (const MenuEntry& e : menu) {
    if (e.kind == MenuEntry::Kind::custom && e.accelerator) {
      SUPPORT_TRY(gtk_accelerator(*e.accelerator));
    }
    if (auto r = check(e.children); !r) return r;
  }
  return {};
}

Result<std::unique_ptr<MenuBar>> MenuBar::build(const std::vector<MenuEntry>& menu, GtkWindow* window,
                                                GtkWidget* webview, BackendHost& host) {
  auto group = glib::Object<GtkAccelGroup>::adopt(gtk_accel_group_new());
  auto bar = glib::Object<GtkWidget>::ref_sink(gtk_menu_bar_new());
  Builder builder(window, webview, host, group.get());
  if (auto r = builder.add(GTK_MENU_SHELL(bar.get()), menu); !r) {
    gtk_widget_destroy(bar.get());
    return std::unexpected(r.error());
  }
  gtk_widget_show(bar.get());
  return std::unique_ptr<MenuBar>(new MenuBar(window, std::move(bar), std::move(group)));
}

Result<glib::Object<GtkWidget>> build_context_menu(const std::vector<MenuEntry>& entries, GtkWindow* window,
                                          GtkWidget* webview, BackendHost& host) {
  // The chords are shown; they act only while the menu is open.
  auto group = glib::Object<GtkAccelGroup>::adopt(gtk_accel_group_new());
  auto menu = glib::Object<GtkWidget>::ref_sink(gtk_menu_new());
  gtk_menu_set_accel_group(GTK_MENU(menu.get()), group.get());
  Builder builder(window, webview, host, group.get());
  if (auto r = builder.add(GTK_MENU_SHELL(menu.get()), entries); !r) {
    gtk_widget_destroy(menu.get());
    return std::unexpected(r.error());
  }
  return menu;
}

MenuBar::MenuBar(GtkWindow* window, glib::Object<GtkWidget> bar, glib::Object<GtkAccelGroup> group)
    : bar_(std::move(bar)), group_(std::move(group)) {
  g_weak_ref_init(&window_, window);
}

MenuBar::~MenuBar() {
  uninstall();
  // Destroying the bar destroys its items, which frees their actions and drops their accelerators.
  gtk_widget_destroy(bar_.get());
  bar_.reset();
  group_.reset();
  g_weak_ref_clear(&window_);
}

int MenuBar::height() const {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(widget(), &minimum, &natural);
  return natural;
}

namespace {

// Changes the window's height by `change`, keeping its width.
void grow(GtkWindow* window, int change) {
  if (change == 0) return;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_resize(window, std::max(width, 1), std::max(height + change, 1));
}

}  // namespace

void MenuBar::install(GtkBox* box, MenuBar* replaced, bool grow_window) {
  const auto held = glib::strong<GtkWindow>(&window_);
  GtkWindow* window = held.get();
  if (!window) return;
  int before = 0;
  if (replaced && replaced->installed_) {
    before = replaced->height();
    replaced->uninstall();
  }
  gtk_box_pack_start(box, widget(), FALSE, FALSE, 0);
  gtk_box_reorder_child(box, widget(), 0);
  gtk_window_add_accel_group(window, group_.get());
  installed_ = true;

  // The window grows by the bar instead of the content giving up the room.
  if (grow_window) grow(window, height() - before);
}

void MenuBar::take_out(bool shrink_window) {
  if (!installed_) return;
  const int before = height();
  uninstall();
  if (!shrink_window) return;
  if (const auto window = glib::strong<GtkWindow>(&window_)) grow(window.get(), -before);
}

void MenuBar::uninstall() {
  if (!installed_) return;
  installed_ = false;
  // A menu the user has open closes while the bar is still in its window: closing it later, from a
  // bar no longer inside a window, fails in GTK (a quit or a session end with a menu open).
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(widget()));
  if (const auto window = glib::strong<GtkWindow>(&window_)) gtk_window_remove_accel_group(window.get(), group_.get());
  if (GtkWidget* parent = gtk_widget_get_parent(widget())) gtk_container_remove(GTK_CONTAINER(parent), widget());
}

}  // namespace fw::gtk
