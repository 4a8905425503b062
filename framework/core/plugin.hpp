// The plugin interface: the program's plugins and the framework's built-in ones hook into the
// application through it. Every hook runs on the main thread unless stated otherwise; hooks run in
// registration order (the framework's plugins first).
//
// Life of an application, as a plugin sees it:
//   start(app)                 once, while the application is built; an error stops the build
//   init_scripts()             collected for every window, added to every page before its own scripts
//   window_ready(window, show) a window and its web view exist but are not on screen yet; a hook may
//                              place it and decide whether it is shown (`show`, initially the
//                              window's configured visibility)
//   window_event(window, e)    moved, resized, focus, close requested, destroyed, …
//   save(app)                  keep what the run holds (files, settings) as the exit would, with
//                              the windows there; when a worker is about to end the process itself
//                              (App::prepare_exit). May run more than once: the process may go on
//                              when what was to end it fails
//   exit(app)                  the orderly exit, before any window is destroyed (windows can still
//                              be queried); runs once
//   commands()                 the page commands "plugin:<name>|<command>", looked up once at build
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/command.hpp"
#include "framework/core/invoke.hpp"
#include "framework/core/types.hpp"
#include "support/common/result.hpp"

namespace fw {

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The plugin name of its page commands ("plugin:<name>|<command>").
  virtual std::string_view name() const = 0;

  virtual support::Result<void> start(App& /*app*/) { return {}; }
  virtual std::vector<std::string> init_scripts() const { return {}; }
  virtual void window_ready(Window& /*window*/, bool& /*show*/) {}
  virtual void window_event(Window& /*window*/, const WindowEvent& /*event*/) {}
  virtual void save(App& /*app*/) {}
  virtual void exit(App& /*app*/) {}

  // The plugin's commands; the access check has passed when one runs. A name that is not in the
  // table is answered "Command <name> not found".
  virtual CommandTable commands() { return {}; }
};

}  // namespace fw
