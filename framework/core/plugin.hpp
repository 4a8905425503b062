// The plugin interface: add-ons and the framework's own facilities hook into the application
// through it. Every hook runs on the main thread unless stated otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/invoke.hpp"
#include "framework/core/types.hpp"
#include "support/common/result.hpp"

namespace fw {

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The facility name of its page commands ("plugin:<name>|<command>").
  virtual std::string_view name() const = 0;

  // Called once while the application is built, in registration order; an error stops the build.
  virtual support::Result<void> start(App& /*app*/) { return {}; }

  // Scripts added to every page (all frames), before the page's own scripts.
  virtual std::vector<std::string> init_scripts() const { return {}; }

  // A window and its web view were created (before the first page has loaded).
  virtual void window_created(Window& /*window*/) {}
  virtual void window_event(Window& /*window*/, const WindowEvent& /*event*/) {}

  // The orderly exit, before the event loop ends.
  virtual void exit(App& /*app*/) {}

  // Page command `invoke.command()` of this facility; the access check has passed. Return false
  // when the facility has no such command (the call is then rejected with "Command … not found").
  // A handled call is answered exactly once, now or later from any thread.
  virtual bool command(Invoke& /*invoke*/) { return false; }
};

}  // namespace fw
