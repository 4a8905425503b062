// Start-up: assembling the application out of the framework and its add-ons, and the setup hook.
#pragma once

#include <memory>

#include "framework/core/backend.hpp"
#include "framework/core/builder.hpp"
#include "framework/core/hotkey.hpp"

namespace velvix {

// The process's one entry: assembles the application on the platform's backend, runs the event
// loop and returns the exit status. Fatal stops are reported on standard error.
int run();

// The same on a given backend (tests use the headless one).
int run_with(std::unique_ptr<fw::Backend> backend);

// The builder with the add-ons in their order, the page-command handler and the setup hook.
fw::Builder make_builder(std::unique_ptr<fw::Backend> backend);

// Runs once when the event loop is ready: the address line, the menu, the shortcut, the tray.
support::Result<void> setup(fw::App& app, const fw::HotKey& velvix_shortcut);

// Builds the configuration context on a thread of its own with an 8 MiB stack.
fw::Context build_context_on_thread();

}  // namespace velvix
