/*
 * Stands in for a desktop by keeping windows, menus, trays, hotkeys, posted work and timers in
 * memory. Window operations and backend requests pass through record(), which logs them and may
 * return an injected failure before any state changes. Simulated user and page actions go the
 * other way, into the host given to attach(), so that must be called before them. Work queued by
 * post() runs in pump(), and timers run in advance() as the fake clock moves. One mutex guards the
 * queue, the timers and the clock, and callbacks run with it released so that they can queue more
 * work.
 */
#include "framework/backends/headless/headless_backend.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace fw::headless {

// A window of the headless backend: every operation is recorded as {op, label, arg} and may be
// made to fail (HeadlessBackend::fail) before it changes what the window shows.
class HeadlessWindow final : public BackendWindow {
 public:
  // The window lists itself with the backend, so it can be found by label as soon as it is
  // constructed, before its owner has stored it.
  HeadlessWindow(HeadlessBackend& backend, FakeWindow shown) : backend_(backend), shown_(std::move(shown)) {
    backend_.windows_.push_back(this);
  }
  ~HeadlessWindow() override {
    // Unlisted first, so that find() no longer returns a window that is going away. The posted
    // answers hold just the callbacks and nothing of the window, which is gone by the time they
    // run.
    std::erase(backend_.windows_, this);
    // Questions go with their window: each is answered "no", later, from the loop.
    for (auto& [question, answered] : shown_.questions) backend_.post([answered = std::move(answered)] { answered(false); });
  }
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  const std::string& label() const { return shown_.spec.config.label; }
  FakeWindow& shown() { return shown_; }

  Result<void> show() override { return change("show", {}, [](FakeWindow& w) { w.visible = true; }); }
  // Hiding also drops the focus, as minimizing does. Neither show() nor unminimize() gives it
  // back; that takes a set_focus().
  Result<void> hide() override {
    return change("hide", {}, [](FakeWindow& w) { w.visible = w.focused = false; });
  }
  Result<void> minimize() override {
    return change("minimize", {}, [](FakeWindow& w) {
      w.minimized = true;
      w.focused = false;
    });
  }
  Result<void> unminimize() override { return change("unminimize", {}, [](FakeWindow& w) { w.minimized = false; }); }
  Result<void> maximize() override { return change("maximize", {}, [](FakeWindow& w) { w.maximized = true; }); }
  Result<void> unmaximize() override { return change("unmaximize", {}, [](FakeWindow& w) { w.maximized = false; }); }
  Result<void> set_focus() override {
    return change("set_focus", {}, [this](FakeWindow& w) {
      // The loop clears this window too, so the flag is set after it; the other order would leave
      // no window focused.
      for (HeadlessWindow* other : backend_.windows_) other->shown_.focused = false;
      w.focused = true;
    });
  }
  Result<void> set_fullscreen(bool on) override {
    return change("set_fullscreen", on ? "true" : "false", [on](FakeWindow& w) { w.fullscreen = on; });
  }
  Result<void> set_decorations(bool on) override {
    return change("set_decorations", on ? "true" : "false", [on](FakeWindow& w) { w.decorated = on; });
  }
  Result<void> set_position(Position p) override {
    return change("set_position", fmt::format("{},{}", p.x, p.y), [p](FakeWindow& w) { w.position = p; });
  }
  Result<void> set_size(Size s) override {
    return change("set_size", fmt::format("{}x{}", s.width, s.height), [s](FakeWindow& w) { w.size = s; });
  }
  Result<void> set_title(std::string_view title) override {
    return change("set_title", std::string(title), [title](FakeWindow& w) { w.title = title; });
  }
  Result<WindowInfo> info() override {
    SUPPORT_TRY(backend_.record("info", label()));
    WindowInfo i;
    i.title = shown_.title;
    // There is no simulated frame, so inner and outer geometry are the same.
    i.inner_position = i.outer_position = shown_.position;
    i.inner_size = i.outer_size = shown_.size;
    i.visible = shown_.visible;
    i.minimized = shown_.minimized;
    i.maximized = shown_.maximized;
    i.fullscreen = shown_.fullscreen;
    i.focused = shown_.focused;
    i.decorated = shown_.decorated;
    return i;
  }

  Result<void> navigate(std::string_view url) override {
    return change("navigate", std::string(url), [url](FakeWindow& w) {
      w.url = url;
      w.error_page.clear();
    });
  }
  // Recorded as {"show_error_page", label, failing_uri}.
  Result<void> show_error_page(std::string_view html, std::string_view failing_uri) override {
    return change("show_error_page", std::string(failing_uri), [&](FakeWindow& w) {
      w.url = failing_uri;
      // An empty error_page means that no built-in page is showing, and page_call() relies on
      // that. Empty html is therefore stored as one space, which keeps bridge calls refused.
      w.error_page = html.empty() ? std::string(" ") : std::string(html);
    });
  }
  Result<void> eval(std::string_view script) override { return change("eval", std::string(script), [](FakeWindow&) {}); }
  // Recorded as {"ask", label, question text}; answered through HeadlessBackend::answer_question.
  Result<void> ask(const Question& question, std::function<void(bool)> answered) override {
    // The callback is moved into the window only when the request succeeds. After an injected
    // failure it is dropped uncalled, and the caller has just the returned error.
    return change("ask", question.text,
                  [&](FakeWindow& w) { w.questions.emplace_back(question, std::move(answered)); });
  }
  // Recorded as {"reload", label, ""} or {"reload", label, "bypass_cache"}; a built-in page shown
  // goes, the address stays.
  Result<void> reload(bool bypass_cache) override {
    return change("reload", bypass_cache ? "bypass_cache" : "", [](FakeWindow& w) { w.error_page.clear(); });
  }
  Result<void> set_zoom(double factor) override {
    return change("set_zoom", fmt::format("{}", factor), [factor](FakeWindow& w) { w.zoom = factor; });
  }
  Result<std::string> url() override {
    SUPPORT_TRY(backend_.record("url", label()));
    return shown_.url;
  }
  Result<bool> devtools_open() override {
    SUPPORT_TRY(backend_.record("devtools_open", label()));
    return shown_.devtools;
  }
  Result<void> set_devtools_open(bool open) override {
    return change("set_devtools_open", open ? "true" : "false", [open](FakeWindow& w) { w.devtools = open; });
  }

  Result<void> set_menu(const std::optional<std::vector<MenuEntry>>& menu) override {
    // The recorded text tells no menu of its own ("none") from a menu with no entries ("0").
    return change("set_window_menu", menu ? std::to_string(menu->size()) : "none",
                  [&](FakeWindow& w) { w.own_menu = menu; });
  }
  Result<void> popup_menu(const std::vector<MenuEntry>& menu, std::optional<Position> position) override {
    // Without a position the menu opens at the pointer; otherwise the text is "x,y", so {10, 20}
    // gives "10,20". The same text goes into the log and into popup_position.
    const std::string where = position ? std::to_string(position->x) + "," + std::to_string(position->y) : "pointer";
    return change("popup_menu", where, [&](FakeWindow& w) {
      w.popup = menu;
      w.popup_position = where;
    });
  }

 private:
  // The shared path of the operations that change a window. An injected failure returns before
  // apply runs, so the window keeps its old state. apply runs before this returns, which is why
  // the callers' lambdas may capture references and string views.
  template <class F>
  Result<void> change(std::string op, std::string arg, F&& apply) {
    SUPPORT_TRY(backend_.record(std::move(op), label(), std::move(arg)));
    apply(shown_);
    return {};
  }

  // Used by the destructor as well, so the backend must outlive its windows.
  HeadlessBackend& backend_;
  FakeWindow shown_;
};

HeadlessBackend::HeadlessBackend() : main_(std::this_thread::get_id()) {}

std::vector<Request> HeadlessBackend::requests(std::string_view op) const {
  std::vector<Request> out;
  std::ranges::copy_if(requests_, std::back_inserter(out), [&](const Request& r) { return r.op == op; });
  return out;
}

// Searches in creation order, so if two windows carry the same label the older one is found. Gives
// nullptr when there is none.
HeadlessWindow* HeadlessBackend::find(std::string_view label) const {
  auto it = std::ranges::find_if(windows_, [&](const HeadlessWindow* w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : *it;
}

// The pointer refers to state inside the window and is valid only while that window lives.
FakeWindow* HeadlessBackend::window(std::string_view label) {
  HeadlessWindow* w = find(label);
  return w ? &w->shown() : nullptr;
}

bool HeadlessBackend::answer_question(std::string_view label, bool yes) {
  FakeWindow* w = window(label);
  if (!w || w->questions.empty()) return false;
  // The callback is taken out and its entry erased before the call, because the answer may ask
  // another question or close the window. w must not be used after the call.
  auto answered = std::move(w->questions.front().second);
  w->questions.erase(w->questions.begin());
  answered(yes);
  return true;
}

Result<void> HeadlessBackend::record(std::string op, std::string label, std::string arg) {
  // Looked up before op is moved into the log entry. The request is logged even when it then
  // fails, so tests see the attempt.
  auto failure = failures_.find(op);
  requests_.push_back({std::move(op), std::move(label), std::move(arg)});
  if (failure != failures_.end()) return support::fail(failure->second);
  return {};
}

void HeadlessBackend::fail(std::string op, std::string text) {
  if (text.empty()) failures_.erase(op);
  else failures_[std::move(op)] = std::move(text);
}

// Takes one function at a time and runs it unlocked, so work it posts is run in the same call. The
// quit flag is checked before each one: after quit() the rest stays queued, and later calls run
// nothing.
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

// Runs due timers by due time, and those due together in the order they were armed. The clock
// stands at each timer's due time while it runs. From 0, advance(100) with a timer at 30 that arms
// another 50 later runs both, at 30 and 80; one armed 80 later is due at 110 and waits.
void HeadlessBackend::advance(std::chrono::milliseconds by) {
  std::unique_lock lock(post_mutex_);
  const auto until = now_ + by;
  for (;;) {
    auto next = std::ranges::min_element(timers_, [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (next == timers_.end() || next->due > until) break;
    now_ = next->due;
    // Moved out before the erase, which destroys the entry and invalidates next.
    auto fn = std::move(next->fn);
    timers_.erase(next);
    lock.unlock();  // the timer may arm another one
    fn();
    // Work the timer posted runs before the next timer, at the same clock time. This also needs
    // the mutex released, since pump() locks it.
    pump();
    lock.lock();
  }
  now_ = until;
}

void HeadlessBackend::user_close(std::string_view label) {
  if (!window(label)) return;
  // A copy, because the caller's view may point into the window's own label, which can go while
  // the host handles the first event.
  const std::string l(label);
  host_->window_event(l, {WindowEvent::Kind::close_requested});
  // Then the desktop destroys it (unless it went meanwhile); the core lets the window go.
  if (find(l)) host_->window_event(l, {WindowEvent::Kind::destroyed});
}

void HeadlessBackend::page_call(std::string_view label, std::string body, ReplyFn reply) {
  // A built-in page gets its refusal at once and the host hears nothing. A label with no window is
  // not stopped here and goes on to the host.
  if (FakeWindow* w = window(label); w && !w->error_page.empty()) {
    if (reply) reply({false, "the built-in page has no bridge"});
    return;
  }
  host_->page_message(PageMessage{std::string(label), std::move(body), std::move(reply)});
}

void HeadlessBackend::page_loaded(std::string_view label, std::string url) {
  FakeWindow* w = window(label);
  if (!w) return;
  // The window is updated before the host is told, so a handler that asks for the address gets the
  // new one.
  w->url = url;
  w->error_page.clear();
  host_->window_event(std::string(label), WindowEvent{WindowEvent::Kind::page_loaded, {}, {}, std::move(url)});
}

// Returns once the queue is empty, without waiting for quit(); tests then carry on with pump() and
// advance(). The request is logged directly rather than through record(), so a failure injected
// for "run" has no effect.
Result<void> HeadlessBackend::run(std::function<void()> ready) {
  requests_.push_back({"run", "", ""});
  ready();
  pump();
  return {};
}

void HeadlessBackend::quit() {
  requests_.push_back({"quit", "", ""});
  // The function now running finishes; pump() stops before the next one.
  quit_called_ = true;
}

void HeadlessBackend::post(std::function<void()> fn) {
  std::lock_guard lock(post_mutex_);
  posted_.push_back(std::move(fn));
}

std::function<void()> HeadlessBackend::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(post_mutex_);  // any thread, like post()
  // The number both orders timers with equal due times and identifies this one to the cancel
  // function below. Cancelling after the timer has run, or twice, finds nothing and does nothing.
  // The cancel function holds the backend's address, so it must not be called once the backend is
  // gone.
  const std::uint64_t seq = seq_++;
  timers_.push_back({now_ + delay, seq, std::move(fn)});
  return [this, seq] {
    // Declared before the lock guard because locals are destroyed in reverse order. Destroying the
    // callback may run code that calls post(), which would deadlock on a mutex still held.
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

Result<std::unique_ptr<BackendWindow>> HeadlessBackend::create_window(const WindowSpec& spec) {
  // On an injected failure no window is made or listed.
  SUPPORT_TRY(record("create_window", spec.config.label, spec.url));
  FakeWindow w;
  w.spec = spec;
  w.url = spec.url;
  w.title = spec.config.title;
  // Created hidden: the core shows the window once its plugins have placed it.
  w.visible = false;
  w.focused = false;
  w.size = {static_cast<std::uint32_t>(spec.config.width), static_cast<std::uint32_t>(spec.config.height)};
  return std::make_unique<HeadlessWindow>(*this, std::move(w));
}

std::optional<std::string> HeadlessBackend::open_popup(std::string_view opener, std::string url) {
  std::optional<std::string> made;
  // The host picks the label and calls the factory if it accepts the popup. The factory borrows
  // url and made from this call, so it must run before popup_opened() returns.
  BackendWindow* popup = host_->popup_opened(std::string(opener), [&](const std::string& label) {
    (void)record("open_popup", label, url);
    FakeWindow w;
    w.spec.config.label = label;
    w.spec.url = url;
    w.url = url;
    // Unlike create_window(), which starts windows hidden.
    w.visible = true;  // shown by the engine once its page is ready
    made = label;
    return std::make_unique<HeadlessWindow>(*this, std::move(w));
  });
  if (!popup) return std::nullopt;
  return made;
}

Result<void> HeadlessBackend::open_uri(std::string_view uri) { return record("open_uri", "", std::string(uri)); }

Result<void> HeadlessBackend::set_app_menu(const std::vector<MenuEntry>& menu) {
  SUPPORT_TRY(record("set_app_menu", "", std::to_string(menu.size())));
  app_menu_ = menu;
  return {};
}

Result<void> HeadlessBackend::create_tray(const TrayConfig& config) {
  SUPPORT_TRY(record("create_tray", "", config.id));
  // Creating a tray with an id already in use replaces its configuration.
  trays_.insert_or_assign(config.id, config);
  return {};
}

// The request is logged before the lookup, so an update for an unknown id appears in the log and
// still fails.
Result<void> HeadlessBackend::update_tray(const TrayConfig& config) {
  SUPPORT_TRY(record("update_tray", "", config.id));
  auto it = trays_.find(config.id);
  if (it == trays_.end()) return support::fail("tray icon not found");
  it->second = config;
  return {};
}

Result<void> HeadlessBackend::remove_tray(std::string_view id) {
  SUPPORT_TRY(record("remove_tray", "", std::string(id)));
  auto it = trays_.find(id);
  if (it == trays_.end()) return support::fail("tray icon not found");
  trays_.erase(it);
  return {};
}

Result<void> HeadlessBackend::register_hotkey(const HotKey& hotkey) {
  SUPPORT_TRY(record("register_hotkey", "", std::to_string(hotkey.id)));
  // Ids are not compared: registering the same id twice leaves two entries.
  hotkeys_.push_back(hotkey);
  return {};
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
  SUPPORT_TRY(record("monitors"));
  return monitors_;
}

Result<Position> HeadlessBackend::cursor_position() {
  SUPPORT_TRY(record("cursor_position"));
  return cursor_;
}

void HeadlessBackend::reveal_items(std::string folder, std::vector<std::string> items,
                                   std::function<void(Result<void>)> done) {
  // Items "a" and "b" are logged as "a", a line break, then "b".
  std::string joined;
  for (const std::string& i : items) joined += (joined.empty() ? "" : "\n") + i;
  // An injected failure reaches the caller through done, since nothing is returned. The call waits
  // for pump(), so after quit() it stays queued.
  Result<void> outcome = record("reveal_items", folder, joined);
  // Answered from the loop, as a desktop service would.
  post([done = std::move(done), outcome] { done(outcome); });
}

}  // namespace fw::headless
