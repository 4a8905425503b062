// The framework's web-view plugin ("plugin:webview|…").
#pragma once

#include <memory>

#include "framework/core/plugin.hpp"

namespace fw::plugins {

std::unique_ptr<Plugin> make_webview();

}  // namespace fw::plugins
