// The framework's event plugin ("plugin:event|listen, unlisten, emit, emit_to"): the page's front
// end of the core's event registry (framework/core/events.hpp). Native code emits with
// App::emit / App::emit_to.
#pragma once

#include <memory>

#include "framework/core/plugin.hpp"

namespace fw::plugins {

std::unique_ptr<Plugin> make_event();

}  // namespace fw::plugins
