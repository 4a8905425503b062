// A system-wide key combination on X11: a passive grab of the key on the root window, so the
// X server sends the combination to this program whichever window has the keyboard focus.
#pragma once

#include <memory>

#include "framework/core/backend.hpp"
#include "framework/core/hotkey.hpp"

namespace fw::gtk {

class GlobalHotKey {
 public:
  // Grabs the combination (also with Caps Lock and Num Lock on) on the default display. Fails
  // with "HotKey already registered: <hotkey>" when another X client holds it, with the X error
  // text on any other refusal, and when the display is not X11. Presses and releases go to
  // host.hotkey_event on the main thread: one press however long the key is held, then one
  // release.
  static Result<std::unique_ptr<GlobalHotKey>> grab(const HotKey& hotkey, BackendHost& host);
  // Releases the grab.
  ~GlobalHotKey();
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;

  const HotKey& hotkey() const { return hotkey_; }

 private:
  GlobalHotKey(const HotKey& hotkey, BackendHost& host) : hotkey_(hotkey), host_(host) {}
  void ungrab();

  HotKey hotkey_;
  BackendHost& host_;
  unsigned keycode_ = 0;
  unsigned mods_ = 0;      // X modifier mask of the combination
  unsigned lock_mods_ = 0;  // Caps Lock and Num Lock: ignored when matching
  bool filtering_ = false;
  bool down_ = false;

  struct Filter;
};

}  // namespace fw::gtk
