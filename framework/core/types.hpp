// Plain values shared by the framework core and its backends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A raw image, four bytes per pixel in the order red, green, blue, alpha.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool empty() const { return width == 0 || height == 0; }
};

enum class Theme { light, dark };

// Everything a window and its web view are created from. Sizes and positions are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // absolute, or app-relative (resolved against the front end)
  bool create_at_start = true;
  std::optional<std::string> user_agent;  // none: the engine's own
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool focus = true, focusable = true;
  bool visible = true, decorations = true, shadow = true;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  std::optional<Theme> theme;
  std::optional<Rgba> background_color;
  bool drag_drop = true;
  std::optional<bool> devtools;  // none: the framework's default (on in debug builds)
  bool zoom_hotkeys = false;
  bool incognito = false, browser_extensions = false, use_https_scheme = false, javascript_disabled = false;
  bool link_preview = true;
};

struct Position {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
struct Size {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Window events as delivered to plugins; geometry in physical pixels.
// A yes-or-no question to the user (Window::ask).
struct Question {
  std::string title;   // the dialog's title
  std::string text;    // what is asked, plain text
  std::string accept;  // the button that answers yes ("Allow")
  std::string refuse;  // the button that answers no ("Deny")
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused, moved, resized, page_loaded };
  Kind kind;
  Position position{};  // moved
  Size size{};          // resized
  std::string url{};    // page_loaded
};

}  // namespace fw
