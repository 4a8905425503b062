// A notification-area icon as a StatusNotifierItem on the session bus, with its menu exported
// through libdbusmenu. The desktop's tray host draws the icon and the menu; it reports clicks on
// the icon (Activate, SecondaryActivate) and choices in the menu (dbusmenu "clicked" events).
#pragma once

#include <memory>
#include <string>

#include "framework/core/backend.hpp"
#include "framework/core/tray.hpp"

namespace fw::gtk {

class Tray {
 public:
  // Exports the item and its menu under a bus name of its own and registers it with the
  // desktop's StatusNotifierWatcher now, or as soon as one appears. Events go to `host` on the
  // main thread: Activate → a left-button release at (x, y), SecondaryActivate → a middle-button
  // release, a chosen menu item → tray_menu_event. The first icon takes the standard object path
  // "/StatusNotifierItem" and registers by its bus name; icons made while it exists get paths of
  // their own ("/StatusNotifierItem/<n>") and register by path, as libappindicator's do.
  static Result<std::unique_ptr<Tray>> create(const TrayConfig& config, BackendHost& host);
  // Takes the item and its menu off the bus.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The bus name the item is exported under ("org.kde.StatusNotifierItem-<pid>-<n>").
  const std::string& bus_name() const;
  // The item's object path ("/StatusNotifierItem" or "/StatusNotifierItem/<n>").
  const std::string& object_path() const;
  // Shows `config` (same id): title, tooltip, icon, visibility (Status "Active" / "Passive"),
  // whether a left click opens the menu, and the menu. The error is the icon's.
  Result<void> update(const TrayConfig& config);

  struct State;

 private:
  explicit Tray(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace fw::gtk
