#include "framework/backends/gtk/gtk_hotkey.hpp"
#include "framework/backends/gtk/gtk_desktop.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace fw::gtk {
namespace {

constexpr unsigned modifier_bits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// The modifier bit (Mod1..Mod5) that carries one of the keys, or 0 when none does.
unsigned modifier_carrying(Display* display, std::initializer_list<KeySym> keys) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  unsigned mask = 0;
  for (KeySym sym : keys) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) continue;
    for (int m = Mod1MapIndex; m <= Mod5MapIndex && mask == 0; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[m * map->max_keypermod + k] == code) {
          mask = 1u << m;
          break;
        }
      }
    }
    if (mask != 0) break;
  }
  XFreeModifiermap(map);
  return mask;
}

// The key symbol of a W3C key code: letters and digits of the main block.
KeySym keysym_of(std::uint8_t code) {
  if (code >= codes::key_a && code < codes::key_a + 26) return XK_a + (code - codes::key_a);
  if (code >= codes::digit0 && code < codes::digit0 + 10) return XK_0 + (code - codes::digit0);
  return NoSymbol;
}

// The key code at the keyboard place XKB calls `name` ("AD10"), its aliases included; 0 when the
// keyboard has no such place.
KeyCode keycode_named(Display* display, std::string_view name) {
  if (name.empty() || name.size() > XkbKeyNameLength) return 0;
  XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!desc) return 0;
  KeyCode found = 0;
  const auto is = [&](const char (&key)[XkbKeyNameLength]) {
    return std::string_view(key, strnlen(key, XkbKeyNameLength)) == name;
  };
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success && desc->names) {
    for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code)
      if (desc->names->keys && is(desc->names->keys[code].name)) found = static_cast<KeyCode>(code);
    for (int i = 0; i < desc->names->num_key_aliases && !found; ++i) {
      const XkbKeyAliasRec& alias = desc->names->key_aliases[i];
      if (!is(alias.alias)) continue;
      for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code)
        if (std::string_view(desc->names->keys[code].name, strnlen(desc->names->keys[code].name, XkbKeyNameLength)) ==
            std::string_view(alias.real, strnlen(alias.real, XkbKeyNameLength)))
          found = static_cast<KeyCode>(code);
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return found;
}

std::string x_error_text(Display* display, int code) {
  std::array<char, 256> text{};
  XGetErrorText(display, code, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace

struct GlobalHotKey::Filter {
  static GdkFilterReturn run(GdkXEvent* native, GdkEvent* /*event*/, gpointer data) {
    auto& self = *static_cast<GlobalHotKey*>(data);
    const auto* xevent = static_cast<const XEvent*>(native);
    if (xevent->type != KeyPress && xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = xevent->xkey;
    if (key.keycode != self.keycode_) return GDK_FILTER_CONTINUE;
    if (xevent->type == KeyPress) {
      if ((key.state & modifier_bits & ~self.lock_mods_) != self.mods_) return GDK_FILTER_CONTINUE;
      // A held key repeats its press (also with detectable auto-repeat): one press is reported.
      if (self.down_) return GDK_FILTER_REMOVE;
      self.down_ = true;
      // A window the shortcut brings forward is presented with the key press's own time.
      const UserActionTime pressed_at(static_cast<guint32>(key.time));
      self.host_.hotkey_event(self.hotkey_.id, HotKeyState::pressed);
      return GDK_FILTER_REMOVE;
    }
    // The grab holds the keyboard until the key goes up, whatever the modifiers are by then.
    if (!self.down_) return GDK_FILTER_CONTINUE;
    self.down_ = false;
    self.host_.hotkey_event(self.hotkey_.id, HotKeyState::released);
    return GDK_FILTER_REMOVE;
  }
};

Result<std::unique_ptr<GlobalHotKey>> GlobalHotKey::grab(const HotKey& hotkey, BackendHost& host) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return support::fail("global shortcuts need an X11 display");
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);

  const KeySym sym = keysym_of(hotkey.key);
  if (sym == NoSymbol) return support::fail("unsupported key for a global shortcut: " + code_name(hotkey.key));
  // The key at the code's place on the keyboard, whatever the layout puts on it; a keyboard that
  // names no places (no XKB) falls back to the key that types the letter.
  KeyCode keycode = keycode_named(display, xkb_key_name(hotkey.key));
  if (keycode == 0) keycode = XKeysymToKeycode(display, sym);
  if (keycode == 0) return support::fail("the keyboard has no key for " + code_name(hotkey.key));

  unsigned mods = 0;
  if (hotkey.mods & modifiers::shift) mods |= ShiftMask;
  if (hotkey.mods & modifiers::control) mods |= ControlMask;
  if (hotkey.mods & modifiers::alt) {
    const unsigned alt = modifier_carrying(display, {XK_Alt_L, XK_Alt_R});
    mods |= alt != 0 ? alt : Mod1Mask;
  }
  // Meta is the Windows key's other name: both mean Super.
  if (hotkey.mods & (modifiers::super | modifiers::meta)) {
    const unsigned super = modifier_carrying(display, {XK_Super_L, XK_Super_R});
    if (super == 0) return support::fail("no modifier of this keyboard carries the Super key");
    mods |= super;
  }

  std::unique_ptr<GlobalHotKey> self(new GlobalHotKey(hotkey, host));
  self->keycode_ = keycode;
  self->mods_ = mods;
  self->lock_mods_ = LockMask | modifier_carrying(display, {XK_Num_Lock});

  const Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned lock : {0u, static_cast<unsigned>(LockMask), self->lock_mods_ & ~LockMask, self->lock_mods_})
    XGrabKey(display, keycode, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(gdk_display);
  if (error != Success) {
    // Whatever part of the combination was granted goes back.
    self->ungrab();
    if (error == BadAccess) return already_registered(hotkey);
    return support::fail(x_error_text(display, error));
  }

  gdk_window_add_filter(gdk_get_default_root_window(), &Filter::run, self.get());
  self->filtering_ = true;
  return self;
}

GlobalHotKey::~GlobalHotKey() {
  if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), &Filter::run, this);
  ungrab();
}

void GlobalHotKey::ungrab() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display) || keycode_ == 0) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned lock : {0u, static_cast<unsigned>(LockMask), lock_mods_ & ~LockMask, lock_mods_})
    XUngrabKey(display, keycode_, mods_ | lock, root);
  // Now, not when the loop next flushes: the combination is free for others on return.
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

}  // namespace fw::gtk
