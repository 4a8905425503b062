#include "src/services/autostart_plugin.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace velvix {

namespace {

// `folder` with its links resolved, as the running executable's path has them; as given when it
// cannot be resolved; empty for none.
std::string real_folder(const char* folder) {
  if (folder == nullptr) return {};
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder, nullptr), &std::free);
  return real ? std::string(real.get()) : std::string(folder);
}

}  // namespace

Autostart::Autostart() : state_(std::make_shared<State>()) {}

support::Result<void> Autostart::start(fw::App& app) {
  SUPPORT_TRY_ASSIGN(auto executable, services::current_executable());
  const std::string program =
      services::launch_target(executable, std::getenv("APPIMAGE"), real_folder(std::getenv("APPDIR")).c_str());
  auto folder = services::autostart_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (!folder) {
    state_->failure = std::move(folder.error().text);
    return {};
  }
  state_->launcher.emplace(std::move(*folder), app.context().package.name, program);
  return {};
}

support::Result<const services::LinuxAutostart*> Autostart::State::get() const {
  if (!launcher) return support::fail(failure.empty() ? "launch at login has not started" : failure);
  return &*launcher;
}

namespace {

fw::CommandResult null_or_error(const support::Result<void>& r) {
  SUPPORT_TRY(r);
  return nullptr;
}

}  // namespace

// The launcher only reads its fixed record, so commands may run side by side; the later write wins.
fw::CommandTable Autostart::commands() {
  return {
      fw::runtime_command("enable", [state = state_](fw::Invoke&) -> fw::CommandResult {
        SUPPORT_TRY_ASSIGN(auto launcher, state->get());
        return null_or_error(launcher->enable());
      }),
      fw::runtime_command("disable", [state = state_](fw::Invoke&) -> fw::CommandResult {
        SUPPORT_TRY_ASSIGN(auto launcher, state->get());
        return null_or_error(launcher->disable());
      }),
      fw::runtime_command("is_enabled", [state = state_](fw::Invoke&) -> fw::CommandResult {
        SUPPORT_TRY_ASSIGN(auto launcher, state->get());
        SUPPORT_TRY_ASSIGN(auto enabled, launcher->is_enabled());
        return enabled;
      }),
  };
}

}  // namespace velvix
