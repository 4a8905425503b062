// Private to the framework core: what an App handle points at.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/builder.hpp"
#include "framework/core/channel_buffer.hpp"
#include "framework/core/events.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"
#include "framework/core/runtime.hpp"

namespace fw::detail {

// A plugin with its type (for App::plugin<T>) and its command table, indexed once at build.
struct PluginEntry {
  std::unique_ptr<Plugin> plugin;
  std::type_index type;
  std::map<std::string, Command, std::less<>> commands;
};

// What the core keeps per window: its page's current top-level document and its resources.
struct WindowRecord {
  std::string document;
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
};

// Listener lists for native events; each listener has an id so its subscription can end it.
template <class Handler>
struct Listeners {
  std::uint64_t next = 1;
  std::vector<std::pair<std::uint64_t, Handler>> items;
};

struct AppState final : BackendHost, std::enable_shared_from_this<AppState> {
  std::unique_ptr<Backend> backend;
  Context context;
  std::vector<PluginEntry> plugins;
  std::map<std::string, Command, std::less<>> app_commands;
  SetupHook setup;
  std::unique_ptr<Runtime> runtime;
  std::string call_key;
  ChannelBuffer channel_buffer;
  EventRegistry events;

  mutable std::mutex mutex;  // guards the fields below
  std::vector<std::string> windows;  // labels, in creation order
  std::map<std::string, WindowRecord, std::less<>> records;  // created on first use, any thread
  bool exiting = false;
  bool exit_hooks_ran = false;
  int exit_code = 0;
  std::mutex acl_mutex;  // the access tables may grow at run time

  // Native event listeners and handlers (main thread only).
  Listeners<App::MenuHandler> menu_listeners;
  Listeners<App::HotKeyHandler> hotkey_listeners;
  Listeners<App::HotKeyFailedHandler> hotkey_failed_listeners;
  Listeners<App::WindowEventHandler> window_listeners;
  Listeners<App::LoadFailedHandler> load_failed_listeners;
  Listeners<App::NetworkHandler> network_listeners;
  std::map<std::string, std::pair<App::TrayMenuHandler, App::TrayEventHandler>, std::less<>> tray_handlers;
  // Receives the choices of items pages built (ids beginning with page_item_prefix).
  App::MenuHandler page_menu_handler;
  std::vector<MenuEntry> app_menu;  // the application's own menu, as last set through App::set_menu
  std::size_t hotkeys_registered = 0;

  App handle() { return App(shared_from_this()); }
  WindowRecord& record(std::string_view label);  // lock held
  void run_exit_hooks();                          // main thread, once
  void run_save_hooks();                          // main thread

  void window_event(const std::string& label, const WindowEvent& event) override;
  void page_message(PageMessage message) override;
  void menu_event(const std::string& id) override;
  void tray_menu_event(const std::string& tray, const std::string& id) override;
  void tray_event(const std::string& tray, const TrayEvent& event) override;
  void hotkey_event(std::uint32_t id, HotKeyState state) override;
  void hotkey_failed(std::uint32_t id, const std::string& text) override;
  void exit_requested(int code) override;
  void load_failed(const std::string& label, const LoadFailure& failure) override;
  void network_changed(bool available) override;
  void hide_requested(const std::string& label) override;
};

// Routes one bridge call: key check, access check, then a facility's or the application's table.
void dispatch(AppState& state, PageMessage message);

// A call from `document` of window `label`: when it is the top-level document and a new one, the
// pages before it are gone, and with them their event listeners and buffered channel messages.
void note_document(AppState& state, const std::string& label, const std::string& document, bool top);

}  // namespace fw::detail
