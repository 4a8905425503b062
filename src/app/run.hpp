// Start-up: assembling the application out of the framework and its plugins, and the setup hook.
#pragma once

#include <chrono>
#include <memory>

#include "framework/core/backend.hpp"
#include "framework/core/builder.hpp"
#include "framework/core/hotkey.hpp"

namespace velvix {

// When the setup hook registers the shortcut and builds the tray icon. Neither is needed for the
// main window's first picture, so on a desktop they wait for its first page (or a failed load, or
// `shell_wait`, whichever comes first); a backend that paints nothing has no picture to wait for.
enum class ShellStart { at_once, after_first_page };

// The longest the shortcut and the tray wait for the main window's first page.
inline constexpr std::chrono::milliseconds shell_wait{1000};

// The process's one entry: assembles the application on the platform's backend, runs the event
// loop and returns the exit status. Fatal stops are reported on standard error.
int run();

// The same on a given backend (tests use the headless one).
int run_with(std::unique_ptr<fw::Backend> backend, ShellStart shell = ShellStart::after_first_page);

// The builder with the plugins in their order, the page-command handler and the setup hook.
fw::Builder make_builder(std::unique_ptr<fw::Backend> backend, ShellStart shell = ShellStart::at_once);

// Runs once when the event loop is ready: the address line, the menu, the shortcut, the tray, the
// update check, in that order. With ShellStart::after_first_page the shortcut and the tray come
// later, still before the update check; a tray failure then ends the process with the line and
// status of a failed setup.
support::Result<void> setup(fw::App& app, const fw::HotKey& velvix_shortcut, ShellStart shell = ShellStart::at_once);

// Builds the configuration context on a thread of its own with an 8 MiB stack.
fw::Context build_context_on_thread();

}  // namespace velvix
