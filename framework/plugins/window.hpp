// The framework's window plugin ("plugin:window|…"): read-only queries of a window and its
// displays, and the actions show, hide, minimize, unminimize, focus, close and toggle-maximize.
// Every command acts on the calling window unless the argument "label" names another one.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "framework/core/backend.hpp"
#include "framework/core/plugin.hpp"

namespace fw::plugins {

std::unique_ptr<Plugin> make_window();

// The monitor's page form: {name, position, size, workArea: {position, size}, scaleFactor}.
nlohmann::json monitor_json(const Monitor& m);

}  // namespace fw::plugins
