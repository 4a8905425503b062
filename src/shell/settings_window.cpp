/*
 * Opens the settings window or, when one exists, brings that one forward. The address is built and
 * parsed before anything is created, so a bad one leaves no window behind, and failures go to the
 * log.
 */
#include "src/shell/settings_window.hpp"
#include "src/app/names.hpp"

#include "src/shell/workspace.hpp"
#include "support/common/diag.hpp"
#include "support/url/url.hpp"

namespace velvix {

void open_settings_window(fw::App& app) {
  if (auto existing = app.get_window(settings_label)) {
    show_and_focus_window(*existing);  // keeps its page as it is
    return;
  }
  const std::string address = workspace_url("settings");
  auto url = support::url::parse(address);
  if (!url) {
    support::diag_line("open_settings_window: invalid URL " + address + ": " + url.error().text);
    return;
  }
  fw::WindowConfig config;
  // The same label the lookup above searches for; with a different one, that lookup would not find
  // this window on the next call.
  config.label = std::string(settings_label);
  config.url = url->href();
  config.title = "Velvix Settings";
  config.width = 820;
  config.height = 600;
  config.min_width = 640;
  config.min_height = 480;
  if (auto r = app.create_window(std::move(config)); !r)
    support::diag_line("open_settings_window: failed to spawn settings window: " + r.error().text);
}

}  // namespace velvix
