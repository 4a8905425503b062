// The offline plugin ("offline", no page commands): a window whose page cannot be reached
// shows a built-in page in the program's own look instead of the engine's bare error or a blank
// window, and tries the address again by itself.
//
//   on a failed load   the window shows the built-in page (src/offline/offline.html): the reason in
//                      plain words, the address, the engine's message and a "Try again" link to the
//                      address (http and https only). Every outside text is escaped. The page has
//                      no scripts and no bridge (the backend refuses its calls); a certificate
//                      problem is only reported, never passed over. When the desktop has no network
//                      the reason is "no network", whatever the engine said.
//   quiet retries      while the window is visible (shown, not minimised) the address is loaded again
//                      after 5 s, then 10 s, 20 s, 40 s and every 60 s (retry_delay); a hidden or
//                      minimised window waits, and tries once it is visible at the next turn. A
//                      retry that fails as the one before leaves the page untouched (no flicker)
//   network back       every window showing the built-in page tries at once
//   retry_now          what the menu's Reload does on the built-in page: the failed address again,
//                      at once (not a reload of the built-in page)
//   page loaded        a page that loads ends the window's retries; so does the window going
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "framework/core/plugin.hpp"

namespace velvix {

class OfflinePage final : public fw::Plugin {
 public:
  std::string_view name() const override { return "offline"; }
  support::Result<void> start(fw::App& app) override;
  void window_event(fw::Window& window, const fw::WindowEvent& event) override;
  void exit(fw::App& app) override;

  // Whether window `label` shows the built-in page; if so, loads its failed address again now and
  // returns true (main thread).
  bool retry_now(fw::App& app, std::string_view label);
  // Whether window `label` shows the built-in page.
  bool showing(std::string_view label) const { return failed_.contains(label); }

 private:
  struct Failed {
    std::string address;  // what "Try again" loads
    unsigned failures = 0;  // in a row, for this address
    fw::LoadFailure shown;  // what the page says
    fw::Timer timer;
  };

  void load_failed(fw::Window& window, const fw::LoadFailure& failure);
  void tick(fw::App& app, const std::string& label);
  void forget(std::string_view label);

  std::map<std::string, Failed, std::less<>> failed_;
  fw::Subscription failures_, network_;
};

}  // namespace velvix
