// The opener add-on: opens addresses with the system's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/core/plugin.hpp"
#include "support/common/result.hpp"

namespace velvix::config {

class Opener final : public fw::Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  // Opens `url` with the system's default application for it, or with the named application.
  support::Result<void> open_url(fw::App& app, std::string_view url, const std::optional<std::string>& with);
};

}  // namespace velvix::config
