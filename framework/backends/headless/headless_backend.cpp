#include "framework/backends/headless/headless_backend.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace fw::headless {

HeadlessBackend::HeadlessBackend() : main_(std::this_thread::get_id()) {}

std::vector<Request> HeadlessBackend::requests(std::string_view op) const {
  std::vector<Request> out;
  std::ranges::copy_if(requests_, std::back_inserter(out), [&](const Request& r) { return r.op == op; });
  return out;
}

FakeWindow* HeadlessBackend::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void HeadlessBackend::fail(std::string op, std::string text) {
  if (text.empty()) failures_.erase(op);
  else failures_[std::move(op)] = std::move(text);
}

void HeadlessBackend::pump() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(post_mutex_);
      if (posted_.empty() || quit_called_) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

void HeadlessBackend::advance(std::chrono::milliseconds by) {
  std::unique_lock lock(post_mutex_);
  const auto until = now_ + by;
  for (;;) {
    auto next = std::ranges::min_element(timers_, [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (next == timers_.end() || next->due > until) break;
    now_ = next->due;
    auto fn = std::move(next->fn);
    timers_.erase(next);
    lock.unlock();  // the timer may arm another one
    fn();
    pump();
    lock.lock();
  }
  now_ = until;
}

void HeadlessBackend::user_close(std::string_view label) {
  if (!window(label)) return;
  const std::string l(label);
  host_->window_event(l, {WindowEvent::Kind::close_requested});
  windows_.erase(l);
  window_menus_.erase(l);
  popups_.erase(l);
  host_->window_event(l, {WindowEvent::Kind::destroyed});
}

void HeadlessBackend::page_call(std::string_view label, std::string body, ReplyFn reply) {
  if (FakeWindow* w = window(label); w && !w->error_page.empty()) {
    if (reply) reply({false, "the built-in page has no bridge"});
    return;
  }
  host_->page_message(PageMessage{std::string(label), std::string(label), std::move(body), std::move(reply)});
}

void HeadlessBackend::page_loaded(std::string_view label, std::string url) {
  FakeWindow* w = window(label);
  if (!w) return;
  w->url = url;
  w->error_page.clear();
  host_->window_event(std::string(label), WindowEvent{WindowEvent::Kind::page_loaded, {}, {}, std::move(url)});
}

Result<void> HeadlessBackend::run(std::function<void()> ready) {
  requests_.push_back({"run", "", ""});
  ready();
  pump();
  return {};
}

void HeadlessBackend::quit() {
  requests_.push_back({"quit", "", ""});
  quit_called_ = true;
}

void HeadlessBackend::post(std::function<void()> fn) {
  std::lock_guard lock(post_mutex_);
  posted_.push_back(std::move(fn));
}

void HeadlessBackend::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(post_mutex_);  // any thread, like post()
  timers_.push_back({now_ + delay, seq_++, std::move(fn)});
}

std::function<void()> HeadlessBackend::post_cancellable_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(post_mutex_);
  const std::uint64_t seq = seq_++;
  timers_.push_back({now_ + delay, seq, std::move(fn)});
  return [this, seq] {
    std::function<void()> gone;  // released outside the lock
    std::lock_guard taking(post_mutex_);
    if (auto t = std::ranges::find(timers_, seq, &Timer::seq); t != timers_.end()) {
      gone = std::move(t->fn);
      timers_.erase(t);
    }
  };
}

std::size_t HeadlessBackend::pending_timers() {
  std::lock_guard lock(post_mutex_);
  return timers_.size();
}

Result<FakeWindow*> HeadlessBackend::begin(std::string op, std::string_view label, std::string arg) {
  requests_.push_back({op, std::string(label), std::move(arg)});
  if (auto f = failures_.find(op); f != failures_.end()) return support::fail(f->second);
  FakeWindow* w = window(label);
  if (!w) return support::fail("window not found");
  return w;
}

Result<void> HeadlessBackend::create_window(const WindowSpec& spec) {
  requests_.push_back({"create_window", spec.config.label, spec.url});
  if (auto f = failures_.find("create_window"); f != failures_.end()) return support::fail(f->second);
  FakeWindow w;
  w.spec = spec;
  w.url = spec.url;
  w.title = spec.config.title;
  // Created hidden: the core shows the window once its plugins have placed it.
  w.visible = false;
  w.focused = false;
  w.size = {static_cast<std::uint32_t>(spec.config.width), static_cast<std::uint32_t>(spec.config.height)};
  windows_.insert_or_assign(spec.config.label, std::move(w));
  return {};
}

Result<void> HeadlessBackend::close(std::string_view label) {
  auto w = begin("close", label);
  if (!w) return std::unexpected(w.error());
  user_close(label);
  return {};
}

Result<void> HeadlessBackend::destroy(std::string_view label) {
  auto w = begin("destroy", label);
  if (!w) return std::unexpected(w.error());
  const std::string l(label);
  windows_.erase(l);
  window_menus_.erase(l);
  popups_.erase(l);
  host_->window_event(l, {WindowEvent::Kind::destroyed});
  return {};
}

#define HEADLESS_SET(name, body)                         \
  Result<void> HeadlessBackend::name(std::string_view label) { \
    auto w = begin(#name, label);                         \
    if (!w) return std::unexpected(w.error());            \
    FakeWindow& win = **w;                                \
    body;                                                 \
    return {};                                            \
  }

HEADLESS_SET(show, win.visible = true)
HEADLESS_SET(hide, win.visible = false; win.focused = false)
HEADLESS_SET(minimize, win.minimized = true; win.focused = false)
HEADLESS_SET(unminimize, win.minimized = false)
HEADLESS_SET(maximize, win.maximized = true)
HEADLESS_SET(unmaximize, win.maximized = false)
HEADLESS_SET(set_focus, for (auto& [l, other] : windows_) other.focused = false; win.focused = true)
#undef HEADLESS_SET

Result<void> HeadlessBackend::set_fullscreen(std::string_view label, bool on) {
  auto w = begin("set_fullscreen", label, on ? "true" : "false");
  if (!w) return std::unexpected(w.error());
  (*w)->fullscreen = on;
  return {};
}

Result<void> HeadlessBackend::set_decorations(std::string_view label, bool on) {
  auto w = begin("set_decorations", label, on ? "true" : "false");
  if (!w) return std::unexpected(w.error());
  (*w)->decorated = on;
  return {};
}

Result<void> HeadlessBackend::set_position(std::string_view label, Position p) {
  auto w = begin("set_position", label, fmt::format("{},{}", p.x, p.y));
  if (!w) return std::unexpected(w.error());
  (*w)->position = p;
  return {};
}

Result<void> HeadlessBackend::set_size(std::string_view label, Size s) {
  auto w = begin("set_size", label, fmt::format("{}x{}", s.width, s.height));
  if (!w) return std::unexpected(w.error());
  (*w)->size = s;
  return {};
}

Result<void> HeadlessBackend::set_title(std::string_view label, std::string_view title) {
  auto w = begin("set_title", label, std::string(title));
  if (!w) return std::unexpected(w.error());
  (*w)->title = title;
  return {};
}

Result<WindowInfo> HeadlessBackend::info(std::string_view label) {
  auto w = begin("info", label);
  if (!w) return std::unexpected(w.error());
  const FakeWindow& f = **w;
  WindowInfo i;
  i.title = f.title;
  i.inner_position = i.outer_position = f.position;
  i.inner_size = i.outer_size = f.size;
  i.visible = f.visible;
  i.minimized = f.minimized;
  i.maximized = f.maximized;
  i.fullscreen = f.fullscreen;
  i.focused = f.focused;
  i.decorated = f.decorated;
  return i;
}

Result<void> HeadlessBackend::navigate(std::string_view label, std::string_view url) {
  auto w = begin("navigate", label, std::string(url));
  if (!w) return std::unexpected(w.error());
  (*w)->url = url;
  (*w)->error_page.clear();
  return {};
}

Result<void> HeadlessBackend::show_error_page(std::string_view label, std::string_view html,
                                              std::string_view failing_uri) {
  auto w = begin("show_error_page", label, std::string(failing_uri));
  if (!w) return std::unexpected(w.error());
  (*w)->url = failing_uri;
  (*w)->error_page = html.empty() ? std::string(" ") : std::string(html);
  return {};
}

Result<void> HeadlessBackend::eval(std::string_view label, std::string_view script) {
  auto w = begin("eval", label, std::string(script));
  if (!w) return std::unexpected(w.error());
  return {};
}

Result<void> HeadlessBackend::set_zoom(std::string_view label, double factor) {
  auto w = begin("set_zoom", label, fmt::format("{}", factor));
  if (!w) return std::unexpected(w.error());
  (*w)->zoom = factor;
  return {};
}

Result<std::string> HeadlessBackend::url(std::string_view label) {
  auto w = begin("url", label);
  if (!w) return std::unexpected(w.error());
  return (*w)->url;
}

Result<bool> HeadlessBackend::devtools_open(std::string_view label) {
  auto w = begin("devtools_open", label);
  if (!w) return std::unexpected(w.error());
  return (*w)->devtools;
}

Result<void> HeadlessBackend::set_devtools_open(std::string_view label, bool open) {
  auto w = begin("set_devtools_open", label, open ? "true" : "false");
  if (!w) return std::unexpected(w.error());
  (*w)->devtools = open;
  return {};
}

Result<void> HeadlessBackend::open_uri(std::string_view uri) {
  requests_.push_back({"open_uri", "", std::string(uri)});
  if (auto f = failures_.find("open_uri"); f != failures_.end()) return support::fail(f->second);
  return {};
}

Result<void> HeadlessBackend::set_app_menu(const std::vector<MenuEntry>& menu) {
  requests_.push_back({"set_app_menu", "", std::to_string(menu.size())});
  if (auto f = failures_.find("set_app_menu"); f != failures_.end()) return support::fail(f->second);
  app_menu_ = menu;
  return {};
}

Result<void> HeadlessBackend::create_tray(const TrayConfig& config) {
  requests_.push_back({"create_tray", "", config.id});
  if (auto f = failures_.find("create_tray"); f != failures_.end()) return support::fail(f->second);
  trays_.insert_or_assign(config.id, config);
  return {};
}

Result<void> HeadlessBackend::update_tray(const TrayConfig& config) {
  requests_.push_back({"update_tray", "", config.id});
  if (auto f = failures_.find("update_tray"); f != failures_.end()) return support::fail(f->second);
  auto it = trays_.find(config.id);
  if (it == trays_.end()) return support::fail("tray icon not found");
  it->second = config;
  return {};
}

Result<void> HeadlessBackend::remove_tray(std::string_view id) {
  requests_.push_back({"remove_tray", "", std::string(id)});
  if (auto f = failures_.find("remove_tray"); f != failures_.end()) return support::fail(f->second);
  auto it = trays_.find(id);
  if (it == trays_.end()) return support::fail("tray icon not found");
  trays_.erase(it);
  return {};
}

Result<void> HeadlessBackend::set_window_menu(std::string_view label,
                                              const std::optional<std::vector<MenuEntry>>& menu) {
  auto w = begin("set_window_menu", label, menu ? std::to_string(menu->size()) : "none");
  if (!w) return std::unexpected(w.error());
  if (menu) window_menus_.insert_or_assign(std::string(label), *menu);
  else if (auto it = window_menus_.find(label); it != window_menus_.end()) window_menus_.erase(it);
  return {};
}

Result<void> HeadlessBackend::popup_menu(std::string_view label, const std::vector<MenuEntry>& menu,
                                         std::optional<Position> position) {
  const std::string where = position ? std::to_string(position->x) + "," + std::to_string(position->y) : "pointer";
  auto w = begin("popup_menu", label, where);
  if (!w) return std::unexpected(w.error());
  popups_.insert_or_assign(std::string(label), std::pair{menu, where});
  return {};
}

const std::vector<MenuEntry>* HeadlessBackend::window_menu(std::string_view label) const {
  auto it = window_menus_.find(label);
  return it == window_menus_.end() ? nullptr : &it->second;
}

const std::vector<MenuEntry>* HeadlessBackend::popup(std::string_view label) const {
  auto it = popups_.find(label);
  return it == popups_.end() ? nullptr : &it->second.first;
}

const std::string& HeadlessBackend::popup_position(std::string_view label) const {
  static const std::string none;
  auto it = popups_.find(label);
  return it == popups_.end() ? none : it->second.second;
}

Result<void> HeadlessBackend::register_hotkey(const HotKey& hotkey) {
  requests_.push_back({"register_hotkey", "", std::to_string(hotkey.id)});
  if (auto f = failures_.find("register_hotkey"); f != failures_.end()) return support::fail(f->second);
  hotkeys_.push_back(hotkey);
  return {};
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
  requests_.push_back({"monitors", "", ""});
  if (auto f = failures_.find("monitors"); f != failures_.end()) return support::fail(f->second);
  return monitors_;
}

Result<Position> HeadlessBackend::cursor_position() {
  requests_.push_back({"cursor_position", "", ""});
  if (auto f = failures_.find("cursor_position"); f != failures_.end()) return support::fail(f->second);
  return cursor_;
}

void HeadlessBackend::reveal_items(std::string folder, std::vector<std::string> items,
                                   std::function<void(Result<void>)> done) {
  std::string joined;
  for (const std::string& i : items) joined += (joined.empty() ? "" : "\n") + i;
  requests_.push_back({"reveal_items", folder, joined});
  Result<void> outcome;
  if (auto f = failures_.find("reveal_items"); f != failures_.end()) outcome = support::fail(f->second);
  // Answered from the loop, as a desktop service would.
  post([done = std::move(done), outcome] { done(outcome); });
}

}  // namespace fw::headless
