// Part of velvix-desktop: keeps the bundle-type marker in the program even while none of its code
// reads it, so the packaging step always finds the marker to set.
#include "support/bundle/bundle_type.hpp"

namespace {
[[gnu::used]] std::string_view (*const bundle_anchor)() = &support::bundle::bundle_type;
}  // namespace
