// The global hotkey on the test's X server: xdotool types on the keyboard, and a second X
// connection plays another program that holds the combination first.
#include <memory>
#include <string>
#include <vector>

#include "framework/backends/gtk/gtk_hotkey.hpp"
#include "tests/framework/gtk_shell/shell_test_support.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using fw::HotKey;
using fw::HotKeyState;
using fw::gtk::GlobalHotKey;
using namespace shell_test;
namespace mods = fw::modifiers;

using Seen = RecordingHost::HotKeySeen;

const HotKey super_shift_p = HotKey::make(mods::shift | mods::super, fw::codes::key_p);

int other_client_error = 0;

// Whether a second X client can grab Super+P with `mask` on the root window.
bool another_client_can_grab(unsigned mask) {
  Display* other = XOpenDisplay(nullptr);
  if (!other) return false;
  other_client_error = 0;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    other_client_error = e->error_code;
    return 0;
  });
  XGrabKey(other, XKeysymToKeycode(other, XK_p), mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(previous);
  XCloseDisplay(other);
  return other_client_error == 0;
}

class HotKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  RecordingHost host_;
};

TEST_F(HotKeyTest, TheCombinationReportsOnePressThenOneReleaseAndOthersNothing) {
  auto hotkey = GlobalHotKey::grab(super_shift_p, host_);
  ASSERT_TRUE(hotkey) << hotkey.error().text;
  // Near misses first: the X server delivers in order, so a false match would come first.
  ASSERT_TRUE(press_keys({"shift+p", "ctrl+shift+p", "super+shift+o", "super+p", "ctrl+super+shift+p",
                          "super+shift+p"}));
  ASSERT_TRUE(wait_until([&] { return host_.hotkeys.size() >= 2; }));
  EXPECT_EQ(host_.hotkeys, (std::vector<Seen>{{super_shift_p.id, HotKeyState::pressed},
                                              {super_shift_p.id, HotKeyState::released}}));
}

TEST_F(HotKeyTest, TheKeyIsTheOneAtItsPlaceWhateverTheLayout) {
  // "KeyP" is the key right of O on a US keyboard. Dvorak types L there (and P elsewhere): the
  // combination stays on the same key.
  ASSERT_TRUE(run_program({"/usr/bin/setxkbmap", "-layout", "us", "-variant", "dvorak"}));
  auto hotkey = GlobalHotKey::grab(super_shift_p, host_);
  ASSERT_TRUE(hotkey) << hotkey.error().text;
  ASSERT_TRUE(press_keys({"super+shift+l"}));
  ASSERT_TRUE(wait_until([&] { return host_.hotkeys.size() >= 2; }));
  EXPECT_EQ(host_.hotkeys, (std::vector<Seen>{{super_shift_p.id, HotKeyState::pressed},
                                              {super_shift_p.id, HotKeyState::released}}));
}

TEST(XkbKeyName, CodesNameTheirUsKeyboardPlaces) {
  const struct {
    std::uint8_t code;
    std::string_view name;
  } cases[] = {{fw::codes::key_p, "AD10"}, {fw::codes::key_a, "AC01"},     {fw::codes::key_a + 16, "AD01"},
               {fw::codes::key_a + 25, "AB01"}, {fw::codes::key_a + 12, "AB07"}, {fw::codes::key_o, "AD09"},
               {fw::codes::digit0, "AE10"},     {fw::codes::digit0 + 1, "AE01"}, {fw::codes::digit0 + 9, "AE09"},
               {0, ""},                         {fw::codes::key_a + 26, ""}};
  for (const auto& c : cases) EXPECT_EQ(fw::xkb_key_name(c.code), c.name) << fw::code_name(c.code);
}

// Counts the presses of one key that reach the root window, repeats included.
struct PressCounter {
  unsigned keycode = 0;
  int presses = 0;
  static GdkFilterReturn count(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto* e = static_cast<const XEvent*>(native);
    auto& self = *static_cast<PressCounter*>(data);
    if (e->type == KeyPress && e->xkey.keycode == self.keycode) ++self.presses;
    return GDK_FILTER_CONTINUE;
  }
};

TEST_F(HotKeyTest, AHeldKeyReportsOnePress) {
  PressCounter counter{XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), XK_p)};
  // Added first, so it sees every press before the hotkey's own filter takes them.
  gdk_window_add_filter(gdk_get_default_root_window(), &PressCounter::count, &counter);
  auto hotkey = GlobalHotKey::grab(super_shift_p, host_);
  ASSERT_TRUE(hotkey) << hotkey.error().text;
  ASSERT_TRUE(run_program({FW_GTK_SHELL_XDOTOOL, "keydown", "super+shift+p"}));
  // The server repeats a held key as further presses.
  EXPECT_TRUE(wait_until([&] { return counter.presses >= 3; }));
  ASSERT_TRUE(run_program({FW_GTK_SHELL_XDOTOOL, "keyup", "p", "keyup", "super+shift"}));
  ASSERT_TRUE(wait_until([&] { return host_.hotkeys.size() >= 2; }));
  EXPECT_EQ(host_.hotkeys, (std::vector<Seen>{{super_shift_p.id, HotKeyState::pressed},
                                              {super_shift_p.id, HotKeyState::released}}));
  gdk_window_remove_filter(gdk_get_default_root_window(), &PressCounter::count, &counter);
}

TEST_F(HotKeyTest, CapsLockAndNumLockDoNotGetInTheWay) {
  auto hotkey = GlobalHotKey::grab(super_shift_p, host_);
  ASSERT_TRUE(hotkey) << hotkey.error().text;
  ASSERT_TRUE(press_keys({"Caps_Lock", "super+shift+p", "Num_Lock", "super+shift+p", "Caps_Lock", "super+shift+p"}));
  ASSERT_TRUE(wait_until([&] { return host_.hotkeys.size() >= 6; }));
  EXPECT_EQ(host_.hotkeys.size(), 6u);
}

TEST_F(HotKeyTest, ACombinationHeldByAnotherProgramIsRefused) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_p), ShiftMask | Mod4Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  auto refused = GlobalHotKey::grab(super_shift_p, host_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "HotKey already registered: HotKey { mods: Modifiers(SHIFT | SUPER), key: KeyP, id: 570425378 }");

  // Once the other program lets go, the combination can be had.
  XCloseDisplay(other);
  auto granted = GlobalHotKey::grab(super_shift_p, host_);
  EXPECT_TRUE(granted) << granted.error().text;
}

TEST_F(HotKeyTest, TheGrabIsHeldUntilTheHotKeyGoes) {
  auto hotkey = GlobalHotKey::grab(super_shift_p, host_);
  ASSERT_TRUE(hotkey) << hotkey.error().text;
  EXPECT_FALSE(another_client_can_grab(ShiftMask | Mod4Mask));
  EXPECT_FALSE(another_client_can_grab(ShiftMask | Mod4Mask | LockMask));
  hotkey->reset();
  EXPECT_TRUE(another_client_can_grab(ShiftMask | Mod4Mask));
  EXPECT_TRUE(another_client_can_grab(ShiftMask | Mod4Mask | LockMask));
}

TEST_F(HotKeyTest, KeysOutsideLettersAndDigitsAreRefused) {
  auto hotkey = GlobalHotKey::grab(HotKey::make(mods::shift, 0), host_);
  ASSERT_FALSE(hotkey);
  EXPECT_EQ(hotkey.error().text, "unsupported key for a global shortcut: Unidentified");
}

}  // namespace
