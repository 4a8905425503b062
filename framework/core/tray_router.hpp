// The native tray icons the application made, with the handlers their menu choices and icon
// events go to. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "framework/core/app.hpp"

namespace fw::detail {

class TrayRouter {
 public:
  bool contains(std::string_view id) const { return trays_.contains(id); }
  bool empty() const { return trays_.empty(); }
  void add(const std::string& id, App::TrayMenuHandler on_menu, App::TrayEventHandler on_event) {
    trays_[id] = {std::move(on_menu), std::move(on_event)};
  }
  void remove(std::string_view id) {
    if (auto it = trays_.find(id); it != trays_.end()) trays_.erase(it);
  }

  void menu_event(App& app, std::string_view tray, const std::string& item) const {
    if (auto it = trays_.find(tray); it != trays_.end() && it->second.on_menu) {
      auto handler = it->second.on_menu;  // the handler may remove its icon while it runs
      handler(app, item);
    }
  }
  void icon_event(App& app, std::string_view tray, const TrayEvent& event) const {
    if (auto it = trays_.find(tray); it != trays_.end() && it->second.on_event) {
      auto handler = it->second.on_event;
      handler(app, event);
    }
  }

 private:
  struct Handlers {
    App::TrayMenuHandler on_menu;
    App::TrayEventHandler on_event;
  };
  std::map<std::string, Handlers, std::less<>> trays_;
};

}  // namespace fw::detail
