// The Windows toast of a notification, as text: a Windows backend loads the XML into a toast and
// shows it through a notifier for the application id, and does nothing else.
//
// The XML, on one line:
//   <toast duration="short"><visual><binding template="ToastGeneric">
//   <text id="1">{title}</text><text id="2"></text><text id="3">{body}</text>
//   </binding></visual>{audio}</toast>
// with the texts XML-escaped (see text.hpp) and {audio} from the sound (see sound.hpp):
//   silent      <audio silent="true"/>
//   "Default"   nothing: the system's default sound
//   event       <audio src="ms-winsoundevent:Notification.{name}"/>
//   looping     <audio src="ms-winsoundevent:Notification.Looping.{name}" loop="false"/>
#pragma once

#include <string>
#include <string_view>

#include "src/services/notification_record.hpp"
#include "src/services/sound.hpp"

namespace velvix::services {

// The Windows PowerShell identity, whose notifier shows toasts for a program that has no
// registered identity of its own (one run from its build folder).
inline constexpr std::string_view powershell_app_id =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

struct ToastDescription {
  std::string title;  // the record's title, or the product name
  std::string body;   // empty when the record has none
  Sound sound;
  friend bool operator==(const ToastDescription&, const ToastDescription&) = default;
};

ToastDescription toast_description(const NotificationRecord& record, std::string_view product_name);

std::string toast_audio_element(const Sound& sound);
std::string toast_xml(const ToastDescription& toast);

// Whether the executable at `executable_path` runs from a build folder of this project: its folder
// is "<preset>/src" for one of the build presets "dev", "test", "release", "bench" (the build tree
// build/<preset>/src/ of CMakePresets.json). Either separator; names compared without regard to
// ASCII case, as Windows does.
bool is_development_build_folder(std::string_view executable_path);

// The notifier's application id: the identifier, or the PowerShell identity from a build folder.
std::string toast_app_id(std::string_view identifier, std::string_view executable_path);

}  // namespace velvix::services
