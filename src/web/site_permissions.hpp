// The site-permissions plugin ("site_permissions", no page commands): what pages may use
// (microphone, camera, screen sharing, location, clipboard reading, pointer lock, device names) is
// the user's choice, asked once per origin and kind and remembered.
//
//   request     a kind the user was asked about before gets the remembered answer at once;
//               otherwise a dialog over the window asks "{origin} wants to {what}" with Allow and
//               Deny (Esc and closing it deny). One dialog at a time: requests that arrive
//               meanwhile wait their turn, and one that a remembered answer covers by then gets it
//   silent      kinds the program has no use for (protected media keys, site data across sites)
//               are refused without a word, and so is every request of a page without an origin
//               of its own ("null": a sandboxed or local document); notifications have their own
//               rule and no prompt here
//   query       navigator.permissions.query answers "granted", "denied", or "prompt" when not
//               asked yet; "granted" for notifications, which are always allowed
//   the file    the answers live in `permissions.json` in the application's config folder,
//               readable by the user only, written whole and atomically after each answer; read at
//               the first request. A file that cannot be read counts as empty and is replaced at
//               the next answer
//   forget_all  the menu's "Reset Site Permissions": every answer forgotten, the file emptied
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/plugin.hpp"
#include "src/web/permission_memory.hpp"

namespace velvix {

class SitePermissions final : public fw::Plugin {
 public:
  std::string_view name() const override { return "site_permissions"; }
  support::Result<void> start(fw::App& app) override;
  void exit(fw::App& app) override;

  void forget_all(fw::App& app);
  // The remembered answers (read from the file on first use).
  const web::PermissionMemory& memory();

 private:
  struct Pending {
    std::string window;
    fw::PermissionRequest request;
  };
  void request(fw::Window& window, const fw::PermissionRequest& request);
  // The remembered answer for all of `request`: true or false, or nullopt when the user is asked.
  std::optional<bool> decided(const fw::PermissionRequest& request);
  void ask_next(fw::App& app);
  void answered(fw::App& app, Pending pending, bool yes);
  void store_answers();

  std::string file_;  // "" when the config folder is unknown: answers last for the run only
  std::optional<web::PermissionMemory> memory_;
  std::deque<Pending> waiting_;
  bool asking_ = false;
  fw::Subscription events_;
};

}  // namespace velvix
