#include "src/web/site_permissions.hpp"

#include <algorithm>
#include <variant>

#include "framework/plugins/path.hpp"
#include "src/app/names.hpp"
#include "support/fs/atomic_file.hpp"

namespace velvix {

support::Result<void> SitePermissions::start(fw::App& app) {
  if (auto folder = fw::plugins::paths::base_directory("appConfig", app.context().identifier))
    file_ = *folder + "/permissions.json";
  events_ = app.on_engine_event([this](fw::Window& window, const fw::EngineEvent& event) {
    if (const auto* r = std::get_if<fw::PermissionRequest>(&event)) return request(window, *r);
    if (const auto* q = std::get_if<fw::PermissionQuery>(&event); q && web::asked_about(q->what))
      q->state.answer(web::has_origin(q->origin) ? memory().state(q->origin, q->what) : fw::PermissionState::denied);
    // Notifications are always allowed (the notification plugin answers the page's own requests):
    // the query says so too. Other queries keep their default, "prompt".
    if (const auto* q = std::get_if<fw::PermissionQuery>(&event); q && q->what == fw::Permission::notifications)
      q->state.answer(fw::PermissionState::granted);
  });
  return {};
}

const web::PermissionMemory& SitePermissions::memory() {
  if (!memory_) {
    memory_.emplace();
    if (!file_.empty())
      if (auto text = support::fs::read_file(file_))
        if (auto parsed = web::PermissionMemory::parse(*text)) memory_ = std::move(*parsed);
  }
  return *memory_;
}

std::optional<bool> SitePermissions::decided(const fw::PermissionRequest& request) {
  if (request.wants.empty() || !std::ranges::all_of(request.wants, web::asked_about)) return false;
  // A page without an origin of its own (a sandboxed or local document) has no name to ask in, and
  // an answer for it would hold for every such page.
  if (!web::has_origin(request.origin)) return false;
  bool all_granted = true;
  for (fw::Permission p : request.wants) {
    const fw::PermissionState s = memory().state(request.origin, p);
    if (s == fw::PermissionState::denied) return false;
    all_granted = all_granted && s == fw::PermissionState::granted;
  }
  if (all_granted) return true;
  return std::nullopt;
}

void SitePermissions::request(fw::Window& window, const fw::PermissionRequest& request) {
  if (auto known = decided(request)) return request.allow.answer(*known);
  waiting_.push_back(Pending{window.label(), request});
  ask_next(window.app());
}

void SitePermissions::ask_next(fw::App& app) {
  while (!asking_ && !waiting_.empty()) {
    Pending next = std::move(waiting_.front());
    waiting_.pop_front();
    // An answer given meanwhile may cover it; a window gone takes its requests with it.
    if (auto known = decided(next.request)) {
      next.request.allow.answer(*known);
      continue;
    }
    auto window = app.get_window(next.window);
    if (!window) continue;  // unanswered: refused
    const fw::Question question{"Permission request",
                                web::origin_text(next.request.origin) + " wants to " +
                                    web::wanted_text(next.request.wants),
                                "Allow", "Deny"};
    asking_ = true;
    fw::WeakApp weak(app);
    auto held = std::make_shared<Pending>(std::move(next));
    if (!window->ask(question, [this, weak, held](bool yes) {
          if (auto a = weak.lock()) answered(*a, std::move(*held), yes);
        }))
      asking_ = false;  // cannot be asked: refused
  }
}

void SitePermissions::answered(fw::App& app, Pending pending, bool yes) {
  asking_ = false;
  (void)memory();
  for (fw::Permission p : pending.request.wants) memory_->remember(pending.request.origin, p, yes);
  store_answers();
  pending.request.allow.answer(yes);
  ask_next(app);
}

void SitePermissions::forget_all(fw::App&) {
  memory_.emplace();
  store_answers();
}

void SitePermissions::store_answers() {
  if (file_.empty() || !memory_) return;
  support::fs::WriteOptions options;
  options.file_mode = 0600;
  if (auto r = support::fs::write_file(file_, memory_->text(), options); !r)
    log_line("could not save the site permissions to " + file_ + ": " + r.error().text);
}

void SitePermissions::exit(fw::App&) {
  events_.end();
  waiting_.clear();  // unanswered: refused
}

}  // namespace velvix
