// The framework's web-view facility ("plugin:webview|…").
#pragma once

#include <memory>

#include "framework/core/plugin.hpp"

namespace fw::facilities {

std::unique_ptr<Plugin> make_webview();

}  // namespace fw::facilities
