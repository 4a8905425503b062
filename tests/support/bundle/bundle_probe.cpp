// A tiny program for the bundle-type tests: prints its own bundle type.
#include <cstdio>

#include "support/bundle/bundle_type.hpp"

int main() {
  const auto type = support::bundle::bundle_type();
  std::fwrite(type.data(), 1, type.size(), stdout);
  return 0;
}
