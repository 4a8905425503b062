#include "framework/plugins/resources.hpp"

#include "framework/core/channel.hpp"
#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"

namespace fw::plugins {
namespace {

struct CloseArgs {
  ResourceId rid = 0;
  static constexpr auto fields = std::tuple{arg("rid", &CloseArgs::rid)};
};

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  CommandTable commands() override {
    return {command("close", [](Invoke& call, CloseArgs a) -> CommandResult {
      SUPPORT_TRY(call.app().resources(call.window_label())->close(a.rid));
      return nullptr;
    })};
  }
};

// The bridge's channel buffer front end ("plugin:__channel__|fetch"), needing no grant.
struct FetchArgs {
  std::uint32_t channel = 0;
  std::uint64_t index = 0;
  static constexpr auto fields = std::tuple{arg("channel", &FetchArgs::channel), arg("index", &FetchArgs::index)};
};

class ChannelFetchPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "__channel__"; }

  CommandTable commands() override {
    return {command("fetch", [](Invoke& call, FetchArgs a) -> CommandResult {
      auto text = Channel::fetch(call.app(), a.index, call.window_label(), call.document(), a.channel);
      if (!text) return support::fail("channel message " + std::to_string(a.index) + " not found");
      return nlohmann::json::parse(*text, nullptr, false);
    })};
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources() { return std::make_unique<ResourcesPlugin>(); }
std::unique_ptr<Plugin> make_channel_fetch() { return std::make_unique<ChannelFetchPlugin>(); }

}  // namespace fw::plugins
