// The GTK3 + WebKitGTK 4.1 backend of the framework.
#pragma once

#include <memory>

#include "framework/core/backend.hpp"

namespace fw::gtk {

// A backend whose main thread is the calling thread. Nothing touches GTK until run().
std::unique_ptr<fw::Backend> make_backend();

}  // namespace fw::gtk
