#include "src/offline/offline_plugin.hpp"

#include "src/offline/offline_page.hpp"

namespace velvix {
namespace offline {
extern const std::string_view page_html;
}  // namespace offline

support::Result<void> OfflinePage::start(fw::App& app) {
  failures_ = app.on_load_failed([this](fw::Window& window, const fw::LoadFailure& f) { load_failed(window, f); });
  network_ = app.on_network_changed([this](fw::App& a, bool available) {
    if (!available) return;
    std::vector<std::string> labels;
    for (const auto& [label, f] : failed_) labels.push_back(label);
    for (const std::string& label : labels) (void)retry_now(a, label);
  });
  return {};
}

void OfflinePage::load_failed(fw::Window& window, const fw::LoadFailure& failure) {
  fw::App& app = window.app();
  fw::LoadFailure shown = failure;
  if (!app.network_available()) shown.kind = fw::LoadFailureKind::offline;
  auto address = offline::retry_address(failure.uri);
  auto it = failed_.find(window.label());
  // A retry that failed as the one before leaves the page as it is (a retry that does not reach
  // the server never replaces it): no flicker every few seconds.
  const bool same = it != failed_.end() && address && it->second.address == *address &&
                    it->second.shown.kind == shown.kind && it->second.shown.message == shown.message;
  if (!same && !window.show_error_page(offline::render_page(offline::page_html, shown), failure.uri)) return;

  if (!address) {
    forget(window.label());  // nothing to try again from here: the page stays as it is
    return;
  }
  Failed& f = failed_[window.label()];
  f.failures = f.address == *address ? f.failures + 1 : 1;
  f.address = *address;
  f.shown = std::move(shown);
  f.timer.cancel();
  fw::WeakApp weak(app);
  f.timer = app.run_after(offline::retry_delay(f.failures), [this, weak, label = window.label()] {
    if (auto a = weak.lock()) tick(*a, label);
  });
}

void OfflinePage::tick(fw::App& app, const std::string& label) {
  auto it = failed_.find(label);
  auto window = app.get_window(label);
  if (it == failed_.end() || !window) return;
  auto info = window->info();
  if (info && (!info->visible || info->minimized)) {
    it->second.timer.restart();  // a window out of sight waits; it tries once it is in sight
    return;
  }
  (void)retry_now(app, label);
}

bool OfflinePage::retry_now(fw::App& app, std::string_view label) {
  auto it = failed_.find(label);
  if (it == failed_.end()) return false;
  auto window = app.get_window(label);
  if (!window) return false;
  it->second.timer.cancel();
  // The next failure shows the page again and schedules the next retry; a success ends them.
  (void)window->navigate(it->second.address);
  return true;
}

void OfflinePage::window_event(fw::Window& window, const fw::WindowEvent& event) {
  if (event.kind == fw::WindowEvent::Kind::page_loaded || event.kind == fw::WindowEvent::Kind::destroyed)
    forget(window.label());
}

void OfflinePage::forget(std::string_view label) {
  auto it = failed_.find(label);
  if (it == failed_.end()) return;
  it->second.timer.cancel();
  failed_.erase(it);
}

void OfflinePage::exit(fw::App&) {
  for (auto& [label, f] : failed_) f.timer.cancel();
  failed_.clear();
  failures_.end();
  network_.end();
}

}  // namespace velvix
