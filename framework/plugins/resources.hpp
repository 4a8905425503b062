// The framework's resources plugin ("plugin:resources|close": a page closes a resource id of its
// window's table) and the bridge's channel fetch ("plugin:__channel__|fetch").
#pragma once

#include <memory>

#include "framework/core/plugin.hpp"

namespace fw::plugins {

std::unique_ptr<Plugin> make_resources();
std::unique_ptr<Plugin> make_channel_fetch();

}  // namespace fw::plugins
