#include "framework/backends/gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "framework/backends/gtk/gtk_desktop.hpp"
#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/backends/gtk/gtk_hotkey.hpp"
#include "framework/backends/gtk/gtk_menu.hpp"
#include "framework/backends/gtk/gtk_popup.hpp"
#include "framework/backends/gtk/gtk_portal_shortcut.hpp"
#include "framework/backends/gtk/gtk_tray.hpp"
#include "framework/backends/gtk/gtk_window.hpp"

namespace fw::gtk {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

class GtkBackend final : public Backend, private WindowOwner {
 public:
  GtkBackend() : main_(std::this_thread::get_id()) {}
  ~GtkBackend() override {
    // Windows still open when the application ends go without events: the host is going too.
    auto windows = std::move(windows_);
    windows.clear();
  }

  // --- loop ---
  void attach(BackendHost& host) override { host_ = &host; }

  void set_program_name(std::string_view name) override {
    // Before GTK starts: it takes the windows' class from the program name then.
    if (name.empty()) return;
    const std::string n(name);
    g_set_prgname(n.c_str());
    gdk_set_program_class(n.c_str());
  }

  void set_display_name(std::string_view name) override { display_name_ = name; }

  Result<void> run(std::function<void()> ready) override {
    if (!gtk_init_check(nullptr, nullptr)) return support::fail("cannot open display");
    quit_requested_ = false;
    // A session ending (SIGTERM, SIGHUP) or Ctrl+C in a terminal (SIGINT) is the orderly exit, so
    // what the add-ons save at exit is saved then too.
    std::vector<guint> signal_sources;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      signal_sources.push_back(g_unix_signal_add(sig, &GtkBackend::on_signal, this));
    // The desktop's network coming back is a good moment for pages that could not load to retry.
    SignalConnection network(g_network_monitor_get_default(), "network-changed",
                             G_CALLBACK(&GtkBackend::on_network_changed), this);
    post(std::move(ready));
    gtk_main();
    for (guint id : signal_sources) g_source_remove(id);
    return {};
  }

  static gboolean on_signal(gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    if (b->host_) b->host_->exit_requested(0);
    return G_SOURCE_CONTINUE;
  }

  void quit() override {
    if (quit_requested_) return;
    quit_requested_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void post(std::function<void()> fn) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), free_task);
  }

  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task, new Task(std::move(fn)), free_task);
  }

  std::function<void()> post_cancellable_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
    // A reference of our own: destroying the source stays valid after it has run (an id could be
    // reused by then). Destroying it frees the task.
    std::shared_ptr<GSource> source(g_timeout_source_new(ms), g_source_unref);
    g_source_set_callback(source.get(), run_task, new Task(std::move(fn)), free_task);
    g_source_attach(source.get(), nullptr);
    return [source] { g_source_destroy(source.get()); };
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // --- windows ---
  Result<void> create_window(const WindowSpec& spec) override {
    const std::string& label = spec.config.label;
    if (windows_.contains(label)) return support::fail("a window with label `" + label + "` already exists");
    NativeWindow::MenuFactory menu;
    if (!app_menu_.empty() && host_) {
      menu = [this](GtkWindow* w, GtkWidget* view) { return MenuBar::build(app_menu_, w, view, *host_); };
    }
    auto window = NativeWindow::create(spec, main_, *this, menu);
    if (!window) return std::unexpected(window.error());
    windows_.emplace(label, std::move(*window));
    return {};
  }

  Result<void> close(std::string_view label) override {
    if (!find(label)) return not_found();
    const std::string l(label);
    if (close_button(l)) remove(l);
    return {};
  }

  Result<void> destroy(std::string_view label) override {
    if (!find(label)) return not_found();
    remove(std::string(label));
    return {};
  }

  Result<void> show(std::string_view label) override { return with(label, &NativeWindow::show); }
  Result<void> hide(std::string_view label) override { return with(label, &NativeWindow::hide); }
  Result<void> minimize(std::string_view label) override { return with(label, &NativeWindow::minimize); }
  Result<void> unminimize(std::string_view label) override { return with(label, &NativeWindow::unminimize); }
  Result<void> maximize(std::string_view label) override { return with(label, &NativeWindow::maximize); }
  Result<void> unmaximize(std::string_view label) override { return with(label, &NativeWindow::unmaximize); }
  Result<void> set_focus(std::string_view label) override { return with(label, &NativeWindow::focus); }
  Result<void> set_fullscreen(std::string_view label, bool on) override {
    return with(label, &NativeWindow::set_fullscreen, on);
  }
  Result<void> set_decorations(std::string_view label, bool on) override {
    return with(label, &NativeWindow::set_decorations, on);
  }
  Result<void> set_position(std::string_view label, Position outer) override {
    return with(label, &NativeWindow::set_position, outer);
  }
  Result<void> set_size(std::string_view label, Size inner) override {
    return with(label, &NativeWindow::set_size, inner);
  }
  Result<void> set_title(std::string_view label, std::string_view title) override {
    return with(label, &NativeWindow::set_title, title);
  }
  Result<WindowInfo> info(std::string_view label) override {
    NativeWindow* w = find(label);
    if (!w) return not_found();
    return w->info();
  }

  // --- web views ---
  Result<void> navigate(std::string_view label, std::string_view url) override {
    return with_view(label, [&](WebView& v) { v.load(url); });
  }
  Result<void> eval(std::string_view label, std::string_view script) override {
    return with_view(label, [&](WebView& v) { v.eval(script); });
  }
  Result<void> set_zoom(std::string_view label, double factor) override {
    return with_view(label, [&](WebView& v) { v.set_zoom(factor); });
  }
  Result<std::string> url(std::string_view label) override {
    NativeWindow* w = find(label);
    if (!w) return not_found();
    auto u = w->webview().uri();
    if (!u) return support::fail("no page has been loaded");
    return *u;
  }
  Result<bool> devtools_open(std::string_view label) override {
    NativeWindow* w = find(label);
    if (!w) return not_found();
    return w->webview().devtools_open();
  }
  Result<void> set_devtools_open(std::string_view label, bool open) override {
    return with_view(label, [&](WebView& v) { v.set_devtools_open(open); });
  }
  Result<void> show_error_page(std::string_view label, std::string_view html, std::string_view failing_uri) override {
    return with_view(label, [&](WebView& v) { v.show_error_page(html, failing_uri); });
  }

  // --- application menu, tray, hotkeys ---
  Result<void> set_app_menu(const std::vector<MenuEntry>& menu) override {
    if (!host_) return support::fail("the backend has no host");
    // A menu that cannot be built changes nothing.
    if (auto r = MenuBar::check(menu); !r) return r;
    std::vector<std::pair<NativeWindow*, std::unique_ptr<MenuBar>>> bars;
    for (auto& [label, window] : windows_) {
      if (window_menus_.contains(label)) continue;  // a window with a menu of its own keeps it
      std::unique_ptr<MenuBar> bar;
      if (!menu.empty()) {
        auto built = MenuBar::build(menu, window->gtk_window(), window->webview().widget(), *host_);
        if (!built) return std::unexpected(built.error());
        bar = std::move(*built);
      }
      bars.emplace_back(window.get(), std::move(bar));
    }
    app_menu_ = menu;
    for (auto& [window, bar] : bars) window->set_menu(std::move(bar));
    return {};
  }
  Result<void> create_tray(const TrayConfig& config) override {
    if (!host_) return support::fail("the backend has no host");
    if (trays_.contains(config.id)) return support::fail("a tray icon with id `" + config.id + "` already exists");
    auto tray = Tray::create(config, *host_);
    if (!tray) return std::unexpected(tray.error());
    trays_.emplace(config.id, std::move(*tray));
    return {};
  }
  Result<void> update_tray(const TrayConfig& config) override {
    auto it = trays_.find(config.id);
    if (it == trays_.end()) return support::fail("tray icon not found");
    return it->second->update(config);
  }
  Result<void> remove_tray(std::string_view id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return support::fail("tray icon not found");
    trays_.erase(it);
    return {};
  }
  Result<void> set_window_menu(std::string_view label, const std::optional<std::vector<MenuEntry>>& menu) override {
    if (!host_) return support::fail("the backend has no host");
    NativeWindow* w = find(label);
    if (!w) return not_found();
    const std::vector<MenuEntry>& shown = menu ? *menu : app_menu_;
    std::unique_ptr<MenuBar> bar;
    if (!shown.empty()) {
      auto built = MenuBar::build(shown, w->gtk_window(), w->webview().widget(), *host_);
      if (!built) return std::unexpected(built.error());
      bar = std::move(*built);
    }
    if (menu) window_menus_.insert_or_assign(std::string(label), *menu);
    else window_menus_.erase(std::string(label));
    w->set_menu(std::move(bar));
    return {};
  }
  Result<void> popup_menu(std::string_view label, const std::vector<MenuEntry>& menu,
                          std::optional<Position> position) override {
    if (!host_) return support::fail("the backend has no host");
    NativeWindow* w = find(label);
    if (!w) return not_found();
    auto built = build_context_menu(menu, w->gtk_window(), w->webview().widget(), *host_);
    if (!built) return std::unexpected(built.error());
    popups_.insert_or_assign(std::string(label), std::make_unique<ContextMenu>(std::move(*built), w->webview().widget()));
    return popups_.at(std::string(label))->show(position);
  }
  Result<void> register_hotkey(const HotKey& hotkey) override {
    if (!host_) return support::fail("the backend has no host");
    // A second grab of the same combination would go through silently and report every press twice.
    for (const auto& held : hotkeys_)
      if (held->hotkey() == hotkey) return support::fail("HotKey already registered: " + debug_string(hotkey));
    for (const auto& held : portal_hotkeys_)
      if (held->hotkey() == hotkey && !held->failed())
        return support::fail("HotKey already registered: " + debug_string(hotkey));
    // X11 has the grab; elsewhere (Wayland) the desktop binds the combination through its portal.
    if (!on_x11()) return bind_through_portal(hotkey);
    auto grabbed = GlobalHotKey::grab(hotkey, *host_);
    if (!grabbed) return std::unexpected(grabbed.error());
    hotkeys_.push_back(std::move(*grabbed));
    return {};
  }
  bool hotkeys_bound() override {
    return !hotkeys_.empty() || std::ranges::any_of(portal_hotkeys_, [](const auto& p) { return p->bound(); });
  }
  void hand_over_activation_token(std::string token) override { gtk::hand_over_activation_token(std::move(token)); }
  bool window_positions_known() override { return on_x11(); }

  // --- desktop ---
  Result<void> open_uri(std::string_view uri) override {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &raw)) return {};
    ErrorPtr error(raw);
    return support::fail(error ? error->message : "cannot open " + std::string(uri));
  }
  Result<std::vector<Monitor>> monitors() override { return gtk::monitors(); }
  Result<Position> cursor_position() override { return gtk::cursor_position(); }
  bool tray_host_present() override { return gtk::status_notifier_host_present(); }
  bool session_bus_present() override { return gtk::session_bus_present(); }
  bool network_available() override {
    return g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE;
  }
  void reveal_items(std::string folder, std::vector<std::string> items,
                    std::function<void(Result<void>)> done) override {
    gtk::reveal_items(std::move(folder), std::move(items), std::move(done));
  }

 private:
  static support::Error not_found_error() { return support::Error{"window not found"}; }
  static std::unexpected<support::Error> not_found() { return std::unexpected(not_found_error()); }

  NativeWindow* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  template <class... Args, class... Given>
  Result<void> with(std::string_view label, void (NativeWindow::*op)(Args...), Given&&... given) {
    NativeWindow* w = find(label);
    if (!w) return not_found();
    (w->*op)(std::forward<Given>(given)...);
    return {};
  }

  template <class F>
  Result<void> with_view(std::string_view label, F&& f) {
    NativeWindow* w = find(label);
    if (!w) return not_found();
    f(w->webview());
    return {};
  }

  void forget_menus(const std::string& label) {
    window_menus_.erase(label);
    popups_.erase(label);
  }

  // Takes the window out of the map, destroys it, then reports it gone.
  void remove(const std::string& label) {
    auto node = windows_.extract(label);
    if (node.empty()) return;
    forget_menus(label);
    node.mapped().reset();
    if (host_) host_->window_event(label, WindowEvent{WindowEvent::Kind::destroyed});
  }

  // --- WindowOwner ---
  bool close_button(const std::string& label) override {
    if (host_) host_->window_event(label, WindowEvent{WindowEvent::Kind::close_requested});
    return windows_.contains(label);
  }

  void destroyed(const std::string& label) override {
    auto node = windows_.extract(label);
    if (node.empty()) return;
    forget_menus(label);
    node.mapped()->mark_destroyed();
    node.mapped().reset();
    if (host_) host_->window_event(label, WindowEvent{WindowEvent::Kind::destroyed});
  }

  void event(const std::string& label, const WindowEvent& e) override {
    if (host_ && windows_.contains(label)) host_->window_event(label, e);
  }

  void page_message(const std::string& label, std::string body, ReplyFn reply) override {
    if (host_ && windows_.contains(label)) host_->page_message(PageMessage{label, label, std::move(body), std::move(reply)});
  }

  void load_failed(const std::string& label, const LoadFailure& failure) override {
    if (host_ && windows_.contains(label)) host_->load_failed(label, failure);
  }

  Result<void> bind_through_portal(const HotKey& hotkey) {
    GError* raw = nullptr;
    auto bus = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    // The desktop lists the combination with what it does.
    std::string description = "Show " + (display_name_.empty() ? std::string("the main window") : display_name_);
    auto bound = PortalShortcut::bind(bus.get(), hotkey, std::move(description), *host_);
    if (!bound) return std::unexpected(bound.error());
    portal_hotkeys_.push_back(std::move(*bound));
    return {};
  }

  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    if (b->host_) b->host_->network_changed(available != FALSE);
  }

  std::thread::id main_;
  BackendHost* host_ = nullptr;
  bool quit_requested_ = false;
  std::string display_name_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
  std::vector<MenuEntry> app_menu_;  // the bar of every window, now and later
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;
  std::map<std::string, std::vector<MenuEntry>, std::less<>> window_menus_;  // windows with a bar of their own
  std::map<std::string, std::unique_ptr<ContextMenu>, std::less<>> popups_;   // the last context menu of a window
  std::vector<std::unique_ptr<GlobalHotKey>> hotkeys_;
  std::vector<std::unique_ptr<PortalShortcut>> portal_hotkeys_;  // sessions closed when the backend goes
};

}  // namespace

std::unique_ptr<fw::Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace fw::gtk
