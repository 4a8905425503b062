#include "src/services/sound.hpp"

#include <array>
#include <utility>

namespace velvix::services {

namespace {

constexpr std::array<std::string_view, 4> event_names{"IM", "Mail", "Reminder", "SMS"};

// "Alarm", "Alarm2" … "Alarm10" and the same for "Call"; "Alarm1" and "Alarm11" are not names.
bool is_looping_name(std::string_view name) {
  for (std::string_view base : {std::string_view("Alarm"), std::string_view("Call")}) {
    if (!name.starts_with(base)) continue;
    const std::string_view number = name.substr(base.size());
    if (number.empty() || number == "10") return true;
    return number.size() == 1 && number[0] >= '2' && number[0] <= '9';
  }
  return false;
}

}  // namespace

Sound classify_sound(const std::optional<std::string>& sound) {
  if (!sound) return {};
  if (*sound == "Default") return {Sound::Kind::system_default, {}};
  for (std::string_view name : event_names)
    if (*sound == name) return {Sound::Kind::event, *sound};
  if (is_looping_name(*sound)) return {Sound::Kind::looping, *sound};
  return {};
}

std::optional<std::string_view> freedesktop_sound_name(const Sound& sound) {
  // The closest names of the freedesktop sound naming specification. A theme that lacks a name
  // falls back by dropping its last dash-separated part ("message-new-email" -> "message-new" ->
  // "message"), so each choice degrades to a sensible sound.
  //   IM, SMS        a short message arrived            message-new-instant
  //   Mail           an e-mail arrived                  message-new-email
  //   Reminder       a timed reminder is due            alarm-clock-elapsed
  //   Alarm…         an alarm went off                  alarm-clock-elapsed
  //   Call…          a call is ringing                  phone-incoming-call
  // The themes have no looping sounds; the looping names are played once, as they are on Windows.
  switch (sound.kind) {
    case Sound::Kind::silent:
    case Sound::Kind::system_default:
      return std::nullopt;
    case Sound::Kind::event:
      if (sound.name == "IM" || sound.name == "SMS") return "message-new-instant";
      if (sound.name == "Mail") return "message-new-email";
      return "alarm-clock-elapsed";  // Reminder
    case Sound::Kind::looping:
      if (sound.name.starts_with("Call")) return "phone-incoming-call";
      return "alarm-clock-elapsed";
  }
  return std::nullopt;
}

}  // namespace velvix::services
