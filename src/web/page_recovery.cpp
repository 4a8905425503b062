/*
 * Engine events reach gone(), which picks between a reload and the built-in page by whether the
 * window's label is still in recent_. Each entry holds the timer that later erases it, so the map
 * itself is the memory of recent ends. A destroyed window takes its entry along, and exit() drops
 * the rest.
 */
#include "src/web/page_recovery.hpp"

#include <variant>

#include "src/app/names.hpp"
#include "src/offline/offline_page.hpp"

namespace velvix {
namespace offline {
extern const std::string_view page_html;
}  // namespace offline

support::Result<void> PageRecovery::start(fw::App& app) {
  events_ = app.on_engine_event([this](fw::Window& window, const fw::EngineEvent& event) {
    if (const auto* g = std::get_if<fw::WebProcessGone>(&event)) gone(window, *g);
  });
  return {};
}

void PageRecovery::gone(fw::Window& window, const fw::WebProcessGone& gone) {
  if (gone.reason == fw::WebProcessEnd::terminated) return;
  const std::string& label = window.label();
  const std::string reason(fw::to_string(gone.reason));
  // Must be read before recent_[label] below, which creates the entry.
  const bool again = recent_.contains(label);
  fw::Timer& timer = recent_[label];
  // Without this an earlier timer could erase the entry too soon. Each end restarts the 30 s: ends
  // at 0, 20 and 45 s make the second and third both count as "again".
  timer.cancel();
  fw::WeakApp weak(window.app());
  timer = window.app().run_after(recovery_window, [this, weak, label] {
    if (weak.lock()) recent_.erase(label);
  });
  if (!again) {
    log_line("web process of window " + label + " " + reason + ": reloading " + gone.url);
    (void)window.reload();
    return;
  }
  log_line("web process of window " + label + " " + reason + " again: showing the built-in page");
  (void)window.show_error_page(offline::render_stopped_page(offline::page_html, gone.url,
                                                           gone.reason == fw::WebProcessEnd::memory_limit,
                                                           "The page's web process " + reason + "."),
                               gone.url);
}

void PageRecovery::window_event(fw::Window& window, const fw::WindowEvent& event) {
  if (event.kind != fw::WindowEvent::Kind::destroyed) return;
  if (auto it = recent_.find(window.label()); it != recent_.end()) {
    it->second.cancel();
    recent_.erase(it);
  }
}

void PageRecovery::exit(fw::App&) {
  for (auto& [label, timer] : recent_) timer.cancel();
  recent_.clear();
  events_.end();
}

}  // namespace velvix
