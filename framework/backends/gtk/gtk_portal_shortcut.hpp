// A system-wide key combination where there is no X11 display to grab it on (Wayland): the
// desktop's org.freedesktop.portal.GlobalShortcuts (xdg-desktop-portal) binds it for the program.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "framework/core/backend.hpp"
#include "framework/core/hotkey.hpp"

namespace fw::gtk {

// The portal's notation of a combination, its preferred trigger: "SHIFT+LOGO+p" for Super+Shift+P
// (modifiers CTRL, ALT, SHIFT, LOGO, then the key's symbol name); empty for a key it cannot name.
std::string portal_trigger(const HotKey& hotkey);

class PortalShortcut {
 public:
  // Asks the portal on `connection` for a session and binds the combination in it, with
  // `description` for the desktop's list of shortcuts. The portal answers later: on refusal (no
  // portal, no GlobalShortcuts interface, the user said no) host.hotkey_failed gets the reason;
  // once bound, Activated and Deactivated reach host.hotkey_event as pressed and released (with
  // the activation token the portal hands over, if any). The session is closed when this goes.
  // Main thread only.
  static Result<std::unique_ptr<PortalShortcut>> bind(GDBusConnection* connection, const HotKey& hotkey,
                                                      std::string description, BackendHost& host);
  ~PortalShortcut();
  PortalShortcut(const PortalShortcut&) = delete;
  PortalShortcut& operator=(const PortalShortcut&) = delete;

  const HotKey& hotkey() const;
  // The portal has bound the combination (and not refused it since).
  bool bound() const;
  // The portal refused it; the host has been told.
  bool failed() const;

 private:
  struct State;
  explicit PortalShortcut(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace fw::gtk
