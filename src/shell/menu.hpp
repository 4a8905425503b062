// The application menu: the menu bar of every window, and what its items do.
#pragma once

#include <string>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/menu.hpp"

namespace velvix {

// The seven submenus, in order.
std::vector<fw::MenuEntry> application_menu();

// Installs application_menu() as the application-wide menu and routes its events to handle_menu_event.
support::Result<void> build_application_menu(fw::App& app);

// Runs the operation of a custom item; unknown ids are ignored.
void handle_menu_event(fw::App& app, const std::string& id);

}  // namespace velvix
