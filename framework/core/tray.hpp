// A notification-area (tray) icon with its menu and the events it reports.
#pragma once

#include <string>
#include <vector>

#include "framework/core/menu.hpp"
#include "framework/core/types.hpp"

namespace fw {

struct TrayConfig {
  std::string id;
  std::string title;  // the human name tray hosts list the icon by ("Velvix"); empty: the id
  std::string tooltip;
  Image icon;
  bool icon_as_template = false;
  bool visible = true;
  bool menu_on_left_click = false;  // the host opens the menu on a left click instead of reporting it
  std::vector<MenuEntry> menu;  // custom items and separators
};

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { down, up };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
  Position position{};
};

}  // namespace fw
