#include "src/services/notification_plugin.hpp"

#include <utility>

#include "src/names.hpp"
#include "src/services/notification_record.hpp"
#include "src/services/notification_script.hpp"
#include "src/workspace.hpp"

namespace velvix {

namespace {

struct NotifyArgs {
  services::NotificationRecord options;
  static constexpr auto fields = std::tuple{fw::arg(services::notify_options_key, &NotifyArgs::options)};
};

}  // namespace

Notification::Notification(Connect connect) : connect_(std::move(connect)) {}

support::Result<void> Notification::start(fw::App& app) {
  const fw::Context& context = app.context();
  identity_ = {context.product_name, context.identifier, context.identifier};
  // No bus is no failure: notifications are then dropped, as when the server does not answer.
  if (connect_) {
    if (auto bus = connect_(); bus) bus_ = std::move(*bus);
  }
  // Made here, on the main thread: the sender answers in the main loop's context. A click on a
  // notification's body brings the main window forward.
  sender_.emplace(bus_.get(), [weak = fw::WeakApp(app)](std::uint32_t) {
    auto alive = weak.lock();
    if (!alive) return;
    alive->run_on_main([app = *alive] {
      if (auto main = app.get_window(main_label)) show_and_focus_window(*main);
    });
  });
  return {};
}

std::vector<std::string> Notification::init_scripts() const {
  return {std::string(services::notification_script)};
}

fw::CommandTable Notification::commands() {
  return {
      fw::command(std::string(services::notify_command), [this](fw::Invoke&, NotifyArgs a) -> fw::CommandResult {
        sender_->send(services::display_request(a.options, identity_));
        return nullptr;
      }),
      fw::command("request_permission", [](fw::Invoke&) -> fw::CommandResult { return "granted"; }),
      fw::command("is_permission_granted", [](fw::Invoke&) -> fw::CommandResult { return true; }),
  };
}

}  // namespace velvix
