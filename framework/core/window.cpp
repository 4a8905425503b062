// Window: a handle on one window of the application, found afresh by label for every call.
#include "framework/core/app.hpp"

#include "framework/core/app_state.hpp"

namespace fw {

using support::fail;

// --- Window ------------------------------------------------------------------------------------

template <class F>
auto Window::call(F&& f) -> decltype(f(std::declval<BackendWindow&>())) {
  if (!app_.on_main_thread()) return fail("window `" + label_ + "` can only be used on the main thread");
  BackendWindow* native = app_.state_->windows.native(label_);
  if (!native) return std::unexpected(window_not_found(label_));
  return f(*native);
}

Result<void> Window::show() { return call([&](BackendWindow& w) { return w.show(); }); }
Result<void> Window::hide() { return call([&](BackendWindow& w) { return w.hide(); }); }
Result<void> Window::minimize() { return call([&](BackendWindow& w) { return w.minimize(); }); }
Result<void> Window::unminimize() { return call([&](BackendWindow& w) { return w.unminimize(); }); }
Result<void> Window::maximize() { return call([&](BackendWindow& w) { return w.maximize(); }); }
Result<void> Window::unmaximize() { return call([&](BackendWindow& w) { return w.unmaximize(); }); }
Result<void> Window::set_focus() { return call([&](BackendWindow& w) { return w.set_focus(); }); }
Result<void> Window::set_fullscreen(bool on) { return call([&](BackendWindow& w) { return w.set_fullscreen(on); }); }
Result<void> Window::set_decorations(bool on) { return call([&](BackendWindow& w) { return w.set_decorations(on); }); }
Result<void> Window::set_position(Position p) { return call([&](BackendWindow& w) { return w.set_position(p); }); }
Result<void> Window::set_size(Size s) { return call([&](BackendWindow& w) { return w.set_size(s); }); }
Result<void> Window::set_title(std::string_view t) { return call([&](BackendWindow& w) { return w.set_title(t); }); }
Result<WindowInfo> Window::info() { return call([&](BackendWindow& w) { return w.info(); }); }
Result<void> Window::navigate(std::string_view url) { return call([&](BackendWindow& w) { return w.navigate(url); }); }
Result<void> Window::reload(bool bypass_cache) {
  return call([&](BackendWindow& w) { return w.reload(bypass_cache); });
}
Result<void> Window::ask(const Question& question, std::function<void(bool)> answered) {
  return call([&](BackendWindow& w) { return w.ask(question, std::move(answered)); });
}
Result<void> Window::eval(std::string_view script) { return call([&](BackendWindow& w) { return w.eval(script); }); }
Result<void> Window::set_zoom(double factor) { return call([&](BackendWindow& w) { return w.set_zoom(factor); }); }
Result<std::string> Window::url() { return call([&](BackendWindow& w) { return w.url(); }); }
Result<bool> Window::devtools_open() { return call([&](BackendWindow& w) { return w.devtools_open(); }); }
Result<void> Window::set_devtools_open(bool open) {
  return call([&](BackendWindow& w) { return w.set_devtools_open(open); });
}
Result<void> Window::show_error_page(std::string_view html, std::string_view failing_uri) {
  return call([&](BackendWindow& w) { return w.show_error_page(html, failing_uri); });
}

// Like the title bar's close button: close_requested, then the window goes.
Result<void> Window::close() {
  return call([&](BackendWindow&) -> Result<void> {
    auto& state = *app_.state_;
    const std::string label = label_;  // this handle may be a plugin's, gone with the window
    state.window_event(label, WindowEvent{WindowEvent::Kind::close_requested});
    state.destroy_window(label);
    return {};
  });
}

Result<void> Window::destroy() {
  return call([&](BackendWindow&) -> Result<void> {
    app_.state_->destroy_window(std::string(label_));
    return {};
  });
}

}  // namespace fw
