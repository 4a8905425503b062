// A notification as the freedesktop notification server is asked to show it: the arguments of
// org.freedesktop.Notifications.Notify, as a plain value.
//
//   app_name        the product name, "Velvix"
//   replaces_id     0 (always a new notification)
//   app_icon        the program's icon name
//   summary         the record's "title", or the product name when it has none
//   body            the record's "body", or empty
//   actions         "default", "Open": a click on the notification activates it, and the program
//                   brings its main window forward
//   hints           "desktop-entry" = the identifier (the program's desktop file, without .desktop);
//                   the sound: silent -> "suppress-sound" = true; "Default" -> no hint (the
//                   server's own sound); a named sound -> "sound-name" = its freedesktop name
//   expire_timeout  -1 (the server's default display time)
//
// Texts are made well-formed (see text.hpp): a D-Bus string cannot carry ill-formed UTF-8 or NUL.
// The body is plain text; a sender escapes it for a server that reads markup in bodies.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "src/services/notification_record.hpp"

namespace velvix::services {

struct DisplayIdentity {
  std::string product_name = "Velvix";
  std::string desktop_entry = "ai.korvane.velvix";
  std::string icon = "ai.korvane.velvix";
};

struct DisplayHint {
  std::string name;
  std::variant<bool, std::string> value;
  friend bool operator==(const DisplayHint&, const DisplayHint&) = default;
};

inline constexpr std::string_view default_action = "default";

struct DisplayRequest {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label, …
  std::vector<DisplayHint> hints;
  std::int32_t expire_timeout = -1;
  friend bool operator==(const DisplayRequest&, const DisplayRequest&) = default;
};

DisplayRequest display_request(const NotificationRecord& record, const DisplayIdentity& identity = {});

}  // namespace velvix::services
