// Private to the framework core (only its own .cpp files include it): what an App handle points at.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/builder.hpp"
#include "framework/core/channel_buffer.hpp"
#include "framework/core/events.hpp"
#include "framework/core/listeners.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/runtime.hpp"
#include "framework/core/tray_router.hpp"
#include "framework/core/window_registry.hpp"
#include "support/url/url.hpp"

namespace fw::detail {

// One command of the index: whether a plugin's table holds it (its key is
// "plugin:<plugin>|<name>") or the application's own (its key is its name), and the command.
struct IndexedCommand {
  bool plugin = false;
  Command command;
};

// The command a page call names, by its whole key ("plugin:store|set", "open_settings"); built
// once, when the application is built.
using CommandIndex = std::map<std::string, IndexedCommand, std::less<>>;

// A registered plugin with its type (for App::plugin<T>).
struct PluginEntry {
  std::unique_ptr<Plugin> plugin;
  std::type_index type;
};

// The native event listeners, one list per kind of event (main thread).
struct EventListeners {
  Listeners<App::MenuHandler> menu;
  Listeners<App::HotKeyHandler> hotkey;
  Listeners<App::HotKeyFailedHandler> hotkey_failed;
  Listeners<App::WindowEventHandler> window;
  Listeners<App::LoadFailedHandler> load_failed;
  Listeners<App::EngineEventHandler> engine;
  Listeners<App::NetworkHandler> network;
};

// The menus the application shows: its own menu (as last set through App::set_menu), the hook for
// choices of items pages built, and the global shortcuts in force (main thread).
struct MenuState {
  std::vector<MenuEntry> app_menu;
  App::MenuHandler page_items;  // ids beginning with page_item_prefix
  std::size_t hotkeys_registered = 0;
};

// How the application ends (guarded by its own mutex: App::exit may be asked from any thread).
struct ExitState {
  mutable std::mutex mutex;
  bool exiting = false;
  bool hooks_ran = false;
  int code = 0;
};

// What an App handle points at: private to the framework core. The backend comes first so that
// it goes last, after the windows it made.
struct AppState final : BackendHost, std::enable_shared_from_this<AppState> {
  std::unique_ptr<Backend> backend;
  Context context;
  std::vector<PluginEntry> plugins;
  CommandIndex commands;
  SetupHook setup;
  std::unique_ptr<Runtime> runtime;
  std::string call_key;
  // The front end's address, parsed once at build (nullopt when it cannot be).
  std::optional<support::url::Url> frontend;
  ChannelBuffer channel_buffer;
  EventRegistry events;
  WindowRegistry windows;
  EventListeners listeners;
  TrayRouter trays;
  MenuState menus;
  ExitState exit;

  App handle() { return App(shared_from_this()); }
  void run_exit_hooks();  // main thread, once
  void run_save_hooks();  // main thread
  // Destroys window `label` without asking (its native window first), then reports it gone.
  void destroy_window(const std::string& label);

  void window_event(const std::string& label, const WindowEvent& event) override;
  void page_message(PageMessage message) override;
  void menu_event(const std::string& id) override;
  void tray_menu_event(const std::string& tray, const std::string& id) override;
  void tray_event(const std::string& tray, const TrayEvent& event) override;
  void hotkey_event(std::uint32_t id, HotKeyState state) override;
  void hotkey_failed(std::uint32_t id, const std::string& text) override;
  void exit_requested(int code) override;
  void load_failed(const std::string& label, const LoadFailure& failure) override;
  void engine_event(const std::string& label, EngineEvent event) override;
  void network_changed(bool available) override;
  BackendWindow* popup_opened(const std::string& opener, const MakePopup& make) override;
  // Whether the orderly exit has begun (App::exit); any thread.
  bool exiting() const;
  // Closes the popups `label` opened, and theirs.
  void close_popups_of(const std::string& label);
  std::uint64_t popups_made = 0;
  void hide_requested(const std::string& label) override;
};

// Routes one bridge call: key check, access check, then the command from the index.
void dispatch(AppState& state, PageMessage message);

}  // namespace fw::detail
