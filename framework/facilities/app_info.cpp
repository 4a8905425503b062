#include "framework/facilities/app_info.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/channel.hpp"
#include "support/json_args/json_args.hpp"

namespace fw::facilities {
namespace {

namespace ja = support::json_args;

class AppInfoFacility final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool command(Invoke& invoke) override {
    const std::string& name = invoke.name();
    const Context& context = invoke.app().context();
    if (name == "version") invoke.resolve(context.version);
    else if (name == "name") invoke.resolve(context.product_name);
    else if (name == "identifier") invoke.resolve(context.identifier);
    else if (name == "framework_version") invoke.resolve(std::string(framework_version));
    // The program runs as built, not from an installer package this framework made.
    else if (name == "bundle_type") invoke.resolve(nullptr);
    else if (name == "register_listener") register_listener(invoke);
    else if (name == "remove_listener") remove_listener(invoke);
    else return false;
    return true;
  }

  // Drops every listener of the destroyed window, so a later window with the same label does not
  // inherit them. Other event kinds leave the list as it is.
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
  void register_listener(Invoke& invoke) {
    auto event = ja::required<std::string>(invoke.args(), invoke.name(), "event");
    if (!event) return invoke.reject(event.error().text);
    auto channel = Channel::from_arg(invoke, "handler");
    if (!channel) return invoke.reject(channel.error().text);
    std::lock_guard lock(mutex_);
    listeners_.push_back({*event, *channel});
    invoke.resolve();
  }

  void remove_listener(Invoke& invoke) {
    auto event = ja::required<std::string>(invoke.args(), invoke.name(), "event");
    if (!event) return invoke.reject(event.error().text);
    auto id = ja::required<std::uint32_t>(invoke.args(), invoke.name(), "channelId");
    if (!id) return invoke.reject(id.error().text);
    std::lock_guard lock(mutex_);
    const auto removed = std::erase_if(listeners_, [&](const Entry& e) {
      return e.event == *event && e.channel.id() == *id && e.channel.window() == invoke.window_label() &&
             e.channel.document() == invoke.document();
    });
    if (removed == 0) return invoke.reject("listener not found for event " + *event + " and channel " + std::to_string(*id));
    invoke.resolve();
  }

  std::mutex mutex_;
  std::vector<Entry> listeners_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_info() { return std::make_unique<AppInfoFacility>(); }

}  // namespace fw::facilities
