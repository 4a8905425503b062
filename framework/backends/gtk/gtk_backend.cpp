#include "framework/backends/gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "framework/backends/gtk/gtk_desktop.hpp"
#include "framework/backends/gtk/gtk_engine.hpp"
#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/backends/gtk/gtk_hotkey.hpp"
#include "framework/backends/gtk/gtk_menu.hpp"
#include "framework/backends/gtk/gtk_context_menu.hpp"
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

class GtkBackend final : public Backend {
 public:
  GtkBackend() : main_(std::this_thread::get_id()) {
    windows_.engine = [this]() -> Engine& {
      if (!engine_) {
        const char* name = g_get_prgname();
        engine_ = std::make_unique<Engine>(name ? name : "");
        engine_->on_download([this](WebKitWebView* view, EngineEvent event) { report_download(view, std::move(event)); });
      }
      return *engine_;
    };
    windows_.open_popup = [this](const std::string& opener, WebKitWebView* related) -> GtkWidget* {
      return open_popup(opener, related);
    };
  }

  // A download's events reach the core under the label of the window it came from (remembered at
  // its start: it goes on after the window has gone).
  void report_download(WebKitWebView* view, EngineEvent event) {
    if (!host_) return;
    const std::uint64_t id = std::visit(
        [](const auto& e) -> std::uint64_t {
          if constexpr (requires { e.id; }) return e.id;
          else return 0;
        },
        event);
    if (std::holds_alternative<DownloadStarted>(event)) {
      std::string label;
      for (const NativeWindow* w : windows_.windows)
        if (view && w->webview_widget() == GTK_WIDGET(view)) label = w->label();
      download_labels_[id] = label;  // none: a view of no window of ours; the core refuses it
    }
    auto it = download_labels_.find(id);
    if (it == download_labels_.end()) return;
    const std::string label = it->second;
    if (std::holds_alternative<DownloadFinished>(event) || std::holds_alternative<DownloadFailed>(event))
      download_labels_.erase(it);
    host_->engine_event(label, std::move(event));
  }

  void cancel_download(std::uint64_t id) override {
    if (engine_) engine_->cancel_download(id);
  }

  // The engine's synchronous "create": the core names the popup and keeps it; the new view goes
  // back to the engine, which loads the popup's page into it.
  GtkWidget* open_popup(const std::string& opener, WebKitWebView* related) {
    if (!host_) return nullptr;
    GtkWidget* view = nullptr;
    BackendWindow* made = host_->popup_opened(opener, [&](const std::string& label) -> std::unique_ptr<BackendWindow> {
      auto popup = NativeWindow::create_popup(label, related, main_, windows_);
      if (!popup) return nullptr;
      view = (*popup)->webview_widget();
      return std::move(*popup);
    });
    return made ? view : nullptr;
  }

  // --- loop ---
  void attach(BackendHost& host) override {
    host_ = &host;
    windows_.host = &host;
  }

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
    // what the plugins save at exit is saved then too.
    std::vector<guint> signal_sources;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      signal_sources.push_back(g_unix_signal_add(sig, &GtkBackend::on_signal, this));
    // The desktop's network coming back is a good moment for pages that could not load to retry.
    glib::SignalConnection network(g_network_monitor_get_default(), "network-changed",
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

  std::function<void()> post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
    // A reference of our own: destroying the source stays valid after it has run (an id could be
    // reused by then). Destroying it frees the task.
    auto source = std::make_shared<glib::Unique<GSource>>(g_timeout_source_new(ms));
    g_source_set_callback(source->get(), run_task, new Task(std::move(fn)), free_task);
    g_source_attach(source->get(), nullptr);
    return [source] { g_source_destroy(source->get()); };
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // --- windows ---
  Result<std::unique_ptr<BackendWindow>> create_window(const WindowSpec& spec) override {
    if (!host_) return support::fail("the backend has no host");
    auto window = NativeWindow::create(spec, main_, windows_);
    SUPPORT_TRY(window);
    return std::unique_ptr<BackendWindow>(std::move(*window));
  }

  // --- application menu, tray, hotkeys ---
  Result<void> set_app_menu(const std::vector<MenuEntry>& menu) override {
    if (!host_) return support::fail("the backend has no host");
    // A menu that cannot be built changes nothing.
    if (auto r = MenuBar::check(menu); !r) return r;
    std::vector<std::pair<NativeWindow*, std::unique_ptr<MenuBar>>> bars;
    for (NativeWindow* window : windows_.windows) {
      if (window->has_own_menu() || window->is_popup()) continue;  // a window with a menu of its own keeps it
      std::unique_ptr<MenuBar> bar;
      if (!menu.empty()) {
        auto built = MenuBar::build(menu, window->gtk_window(), window->webview_widget(), *host_);
        SUPPORT_TRY(built);
        bar = std::move(*built);
      }
      bars.emplace_back(window, std::move(bar));
    }
    windows_.app_menu = menu;
    for (auto& [window, bar] : bars) window->install_menu(std::move(bar));
    return {};
  }
  Result<void> create_tray(const TrayConfig& config) override {
    if (!host_) return support::fail("the backend has no host");
    if (trays_.contains(config.id)) return support::fail("a tray icon with id `" + config.id + "` already exists");
    auto tray = Tray::create(config, *host_);
    SUPPORT_TRY(tray);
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
  Result<void> register_hotkey(const HotKey& hotkey) override {
    if (!host_) return support::fail("the backend has no host");
    // A second grab of the same combination would go through silently and report every press twice.
    for (const auto& held : hotkeys_)
      if (held->hotkey() == hotkey) return already_registered(hotkey);
    for (const auto& held : portal_hotkeys_)
      if (held->hotkey() == hotkey && !held->failed())
        return already_registered(hotkey);
    // X11 has the grab; elsewhere (Wayland) the desktop binds the combination through its portal.
    if (!on_x11()) return bind_through_portal(hotkey);
    auto grabbed = GlobalHotKey::grab(hotkey, *host_);
    SUPPORT_TRY(grabbed);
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
    glib::OutPtr<GError> error;
    if (g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, error.out())) return {};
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
  Result<void> bind_through_portal(const HotKey& hotkey) {
    glib::OutPtr<GError> error;
    auto bus = glib::Object<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    // The desktop lists the combination with what it does.
    std::string description = "Show " + (display_name_.empty() ? std::string("the main window") : display_name_);
    auto bound = PortalShortcut::bind(bus.get(), hotkey, std::move(description), *host_);
    SUPPORT_TRY(bound);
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
  std::unique_ptr<Engine> engine_;  // made with the first window; goes after the windows
  std::map<std::uint64_t, std::string> download_labels_;  // downloads in flight: their window
  WindowSet windows_;  // the windows alive (the core owns them) and the application menu they show
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;
  std::vector<std::unique_ptr<GlobalHotKey>> hotkeys_;
  std::vector<std::unique_ptr<PortalShortcut>> portal_hotkeys_;  // sessions closed when the backend goes
};

}  // namespace

std::unique_ptr<fw::Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace fw::gtk
