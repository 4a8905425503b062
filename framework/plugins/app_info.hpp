// The framework's app plugin ("plugin:app|…"): what the application is (name, version,
// identifier, the framework's version, how it was packaged) and listeners for application events.
#pragma once

#include <memory>
#include <string_view>

#include "framework/core/plugin.hpp"

namespace fw {

// The version of this framework.
inline constexpr std::string_view framework_version = "0.1.0";

namespace plugins {
std::unique_ptr<Plugin> make_app_info();
}  // namespace plugins
}  // namespace fw
