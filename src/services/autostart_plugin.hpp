// The launch-at-login plugin ("plugin:autostart|…"): a page switches on and off whether the program
// starts when the user logs in, through an XDG autostart entry named after the package
// (<autostart folder>/Velvix.desktop, see autostart.hpp).
//
//   enable       null, or an os error text ("<description> (os error <code>)")
//   disable      null, or an os error text ("No such file or directory (os error 2)" without an entry)
//   is_enabled   true or false, or an os error text
//
// What the entry starts is fixed when the plugin starts: the running executable ($APPIMAGE instead
// when the program runs as that AppImage, its executable inside $APPDIR). Failing to read the executable's path stops the start;
// a missing home folder only fails the commands ("no home folder"). The commands work on the
// application's runtime, off the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/plugin.hpp"
#include "src/services/autostart.hpp"

namespace velvix {

class Autostart final : public fw::Plugin {
 public:
  Autostart();

  std::string_view name() const override { return "autostart"; }
  support::Result<void> start(fw::App& app) override;
  fw::CommandTable commands() override;

 private:
  // Shared with the commands: a command may still be running on the runtime while the plugin goes.
  struct State {
    std::optional<services::LinuxAutostart> launcher;
    std::string failure;  // why there is no launcher
    support::Result<const services::LinuxAutostart*> get() const;
  };
  std::shared_ptr<State> state_;
};

}  // namespace velvix
