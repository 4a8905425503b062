// The page-recovery plugin ("page_recovery", no page commands): a window whose web process
// ends (it crashed, the engine's memory limit, killed from outside) gets its page back.
//
//   first time      one line "web process of window {label} {reason}: reloading {address}" and the
//                   page is loaded again through the engine
//   again soon      gone again within recovery_window of the last time: one line "web process of
//                   window {label} {reason} again: showing the built-in page" and the built-in page
//                   "This page stopped working" (the offline page's look) with a Reload link to the
//                   address, instead of loading it in a loop
//   ended by us     a reload of a page that stopped answering ends its web process itself: nothing
//                   is said or done for that
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "framework/core/plugin.hpp"

namespace velvix {

inline constexpr std::chrono::milliseconds recovery_window{30000};

class PageRecovery final : public fw::Plugin {
 public:
  std::string_view name() const override { return "page_recovery"; }
  support::Result<void> start(fw::App& app) override;
  void window_event(fw::Window& window, const fw::WindowEvent& event) override;
  void exit(fw::App& app) override;

 private:
  void gone(fw::Window& window, const fw::WebProcessGone& gone);

  fw::Subscription events_;
  std::map<std::string, fw::Timer, std::less<>> recent_;  // windows whose web process ended lately
};

}  // namespace velvix
