// Private to the framework core: what an App handle points at.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/builder.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/runtime.hpp"

namespace fw::detail {

struct AppState final : BackendHost, std::enable_shared_from_this<AppState> {
  std::unique_ptr<Backend> backend;
  Context context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;
  SetupHook setup;
  std::unique_ptr<Runtime> runtime;
  std::string call_key;

  mutable std::mutex mutex;  // guards the fields below
  std::vector<std::string> windows;  // labels, in creation order
  bool exiting = false;
  int exit_code = 0;
  std::mutex acl_mutex;  // the access tables may grow at run time

  // Native event handlers (main thread only).
  App::MenuHandler menu_handler;
  std::map<std::string, std::pair<App::TrayMenuHandler, App::TrayEventHandler>, std::less<>> tray_handlers;
  App::HotKeyHandler hotkey_handler;

  App handle() { return App(shared_from_this()); }

  void window_event(const std::string& label, const WindowEvent& event) override;
  void page_message(PageMessage message) override;
  void menu_event(const std::string& id) override;
  void tray_menu_event(const std::string& tray, const std::string& id) override;
  void tray_event(const std::string& tray, const TrayEvent& event) override;
  void hotkey_event(std::uint32_t id, HotKeyState state) override;
  void exit_requested(int code) override;
};

// Routes one bridge call: key check, access check, then a facility or the application's handler.
void dispatch(AppState& state, PageMessage message);

}  // namespace fw::detail
