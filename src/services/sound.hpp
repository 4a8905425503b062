// The "sound" member of a notification record, read the same way on every desktop.
//
// The name is matched exactly (case-sensitive):
//   absent, or a name not listed below         silent
//   "Default"                                  the system's default notification sound
//   "IM", "Mail", "Reminder", "SMS"            a named system sound event
//   "Alarm", "Alarm2" … "Alarm10",
//   "Call", "Call2" … "Call10"                 a named looping sound event, played once
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velvix::services {

struct Sound {
  enum class Kind { silent, system_default, event, looping };
  Kind kind = Kind::silent;
  std::string name;  // the matched name for event and looping, empty otherwise
  friend bool operator==(const Sound&, const Sound&) = default;
};

Sound classify_sound(const std::optional<std::string>& sound);

// The freedesktop sound-theme name played for `sound` (event and looping kinds); nullopt for the
// silent and default kinds.
std::optional<std::string_view> freedesktop_sound_name(const Sound& sound);

}  // namespace velvix::services
