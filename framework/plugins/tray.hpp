// The framework's tray plugin ("plugin:tray|…"): notification-area icons that a page makes, with
// an icon from an image resource, a menu from a menu resource and its clicks sent to a channel.
// Each is a resource of the page's window and goes when the page closes it or the window goes.
//
// A page's trays live in a space of their own: natively their ids are "page-tray:" + the page's id,
// and get_by_id / remove_by_id see only the calling window's own trays. The application's trays
// (such as its "velvix-tray") can neither be found, changed nor removed by a page, and a page
// cannot take the id of one.
//
// Click events go to `onEvent` as {"type": "click" | "doubleClick" | "enter" | "move" | "leave",
// "id", "button": "left" | "right" | "middle", "buttonState": "up" | "down", "position": {x, y}};
// menu choices go to the menu's own channel (see framework/plugins/menu.hpp).
//
// See docs/menus-trays-images.md for every command's arguments, answer and error texts.
#pragma once

#include <memory>

#include "framework/core/plugin.hpp"

namespace fw::plugins {

inline constexpr std::string_view page_tray_prefix = "page-tray:";

std::unique_ptr<Plugin> make_tray();

}  // namespace fw::plugins
