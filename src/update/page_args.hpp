// The arguments of the updater's page commands, as the command table decodes them
// (support/json_args texts for the command named), and the options they make.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/command.hpp"
#include "framework/core/resources.hpp"
#include "src/update/download.hpp"
#include "src/update/updater.hpp"

namespace velvix::update {

using PageHeaders = std::vector<std::pair<std::string, std::string>>;

// A page's timeout in whole milliseconds; beyond what a duration holds it is "no limit" in
// practice, and kept at the largest safe value.
inline std::chrono::milliseconds page_timeout(std::uint64_t ms) {
  constexpr std::uint64_t kMax = std::chrono::milliseconds::max().count() / 2;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMax)));
}

// check {headers?: [[name, value], ...], timeout?, proxy?, target?, allowDowngrades?}
struct CheckArgs {
  std::optional<PageHeaders> headers;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  std::optional<bool> allow_downgrades;
  static constexpr auto fields =
      std::tuple{fw::arg("headers", &CheckArgs::headers), fw::arg("timeout", &CheckArgs::timeout),
                 fw::arg("proxy", &CheckArgs::proxy), fw::arg("target", &CheckArgs::target),
                 fw::arg("allowDowngrades", &CheckArgs::allow_downgrades)};

  CheckOptions options() const {
    CheckOptions o;
    o.headers = headers.value_or(PageHeaders{});
    if (timeout) o.timeout = page_timeout(*timeout);
    o.proxy = proxy;
    o.target = target;
    o.allow_downgrades = allow_downgrades.value_or(false);
    return o;
  }
};

// download and download_and_install {rid, onEvent: a channel, headers?, timeout?}
struct DownloadArgs {
  fw::ResourceId rid = 0;
  nlohmann::json on_event;  // the channel, read from the call (fw::Channel::from_arg)
  std::optional<PageHeaders> headers;
  std::optional<std::uint64_t> timeout;
  static constexpr auto fields =
      std::tuple{fw::arg("rid", &DownloadArgs::rid), fw::arg("onEvent", &DownloadArgs::on_event),
                 fw::arg("headers", &DownloadArgs::headers), fw::arg("timeout", &DownloadArgs::timeout)};

  DownloadOptions options() const {
    DownloadOptions o;
    o.headers = headers;
    if (timeout) o.timeout = page_timeout(*timeout);
    return o;
  }
};

}  // namespace velvix::update
