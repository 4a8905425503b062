// The framework's own facilities, registered by every Builder ahead of the application's add-ons.
#pragma once

#include "framework/facilities/app_info.hpp"
#include "framework/facilities/channel_buffer.hpp"
#include "framework/facilities/event.hpp"
#include "framework/facilities/path.hpp"
#include "framework/facilities/resources.hpp"
#include "framework/facilities/webview.hpp"
#include "framework/facilities/window.hpp"
