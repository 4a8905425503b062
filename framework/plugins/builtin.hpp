// The framework's own plugins: thin command front ends over the core, installed ahead of the
// application's plugins by one call.
#pragma once

#include <memory>

#include "framework/core/builder.hpp"

namespace fw::plugins {

// A builder with the framework's plugins (webview, app, event, window, path, resources, image,
// menu, tray and the bridge's channel fetch) already registered.
Builder default_builder(std::unique_ptr<Backend> backend);

}  // namespace fw::plugins
