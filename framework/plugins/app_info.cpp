#include "framework/plugins/app_info.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/channel.hpp"
#include "framework/core/plugin.hpp"
#include "support/bundle/bundle_type.hpp"

namespace fw::plugins {
namespace {

struct ListenArgs {
  std::string event;
  nlohmann::json handler;
  static constexpr auto fields = std::tuple{arg("event", &ListenArgs::event), arg("handler", &ListenArgs::handler)};
};

struct RemoveListenerArgs {
  std::string event;
  std::uint32_t channel_id = 0;
  static constexpr auto fields =
      std::tuple{arg("event", &RemoveListenerArgs::event), arg("channelId", &RemoveListenerArgs::channel_id)};
};

class AppInfoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  CommandTable commands() override {
    auto constant = [](std::string name, auto value_of) {
      return command(std::move(name), [value_of](Invoke& call) -> CommandResult { return value_of(call.app().context()); });
    };
    return {
        constant("version", [](const Context& c) { return nlohmann::json(c.version); }),
        constant("name", [](const Context& c) { return nlohmann::json(c.product_name); }),
        constant("identifier", [](const Context& c) { return nlohmann::json(c.identifier); }),
        constant("framework_version", [](const Context&) { return nlohmann::json(std::string(framework_version)); }),
        // How the running program was packaged, from the marker the packaging step writes into it;
        // null when it runs as built.
        constant("bundle_type", [](const Context&) {
          const std::string_view type = support::bundle::bundle_type();
          return type == "unknown" ? nlohmann::json(nullptr) : nlohmann::json(std::string(type));
        }),
        command("register_listener", [this](Invoke& call, ListenArgs a) { return register_listener(call, a); }),
        command("remove_listener", [this](Invoke& call, RemoveListenerArgs a) { return remove_listener(call, a); }),
    };
  }

  void window_event(Window& window, const WindowEvent& event) override {
    if (event.kind != WindowEvent::Kind::destroyed) return;
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const Entry& e) { return e.channel.window() == window.label(); });
  }

 private:
  struct Entry {
    std::string event;
    Channel channel;
  };

  // Application events ("back-button" and the like) come from platforms this framework does not
  // run on; a listener is kept so it can be removed, and never fires here.
  CommandResult register_listener(Invoke& call, const ListenArgs& a) {
    SUPPORT_TRY_ASSIGN(auto channel, Channel::from_arg(call, "handler"));
    std::lock_guard lock(mutex_);
    listeners_.push_back({a.event, std::move(channel)});
    return nullptr;
  }

  CommandResult remove_listener(Invoke& call, const RemoveListenerArgs& a) {
    std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(listeners_, [&](const Entry& e) {
      return e.event == a.event && e.channel.id() == a.channel_id && e.channel.window() == call.window_label() &&
             e.channel.document() == call.document();
    });
    if (removed == 0)
      return support::fail("listener not found for event " + a.event + " and channel " + std::to_string(a.channel_id));
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<Entry> listeners_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_info() { return std::make_unique<AppInfoPlugin>(); }

}  // namespace fw::plugins
