/*
 * Reduces a notification record to a title, a body and a sound, then writes these as the XML of a
 * Windows toast. Page text is escaped while the XML is written, so a ToastDescription holds it raw
 * and must not be escaped beforehand. The application id is chosen separately, from the
 * executable's path taken purely as text, without touching the file system.
 */
#include "src/services/toast.hpp"

#include <algorithm>
#include <array>

#include "src/services/text.hpp"

namespace velvix::services {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Splits off the last path component: "a\b/c" -> ("a\b", "c").
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  // Without a separator the parent is empty and the whole path is the last component.
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

ToastDescription toast_description(const NotificationRecord& record, std::string_view product_name) {
  return {record.title ? *record.title : std::string(product_name), record.body.value_or(""),
          classify_sound(record.sound)};
}

std::string toast_audio_element(const Sound& sound) {
  switch (sound.kind) {
    case Sound::Kind::silent: return R"(<audio silent="true"/>)";
    case Sound::Kind::system_default: return {};
    case Sound::Kind::event: return R"(<audio src="ms-winsoundevent:Notification.)" + xml_escape(sound.name) + R"("/>)";
    case Sound::Kind::looping:
      return R"(<audio src="ms-winsoundevent:Notification.Looping.)" + xml_escape(sound.name) + R"(" loop="false"/>)";
  }
  // A kind matching no case above gets no audio element, the same as the default sound.
  return {};
}

std::string toast_xml(const ToastDescription& toast) {
  std::string xml = R"(<toast duration="short"><visual><binding template="ToastGeneric">)";
  xml += R"(<text id="1">)" + xml_escape(toast.title) + "</text>";
  xml += R"(<text id="2"></text>)";
  xml += R"(<text id="3">)" + xml_escape(toast.body) + "</text>";
  xml += "</binding></visual>";
  xml += toast_audio_element(toast.sound);
  xml += "</toast>";
  return xml;
}

bool is_development_build_folder(std::string_view executable_path) {
  constexpr std::array<std::string_view, 4> presets{"dev", "test", "release", "bench"};
  const auto folder = split_last(executable_path).first;
  // For C:\w\dev\src\app.exe, last is "src" and preset becomes "dev", a match. For src\app.exe the
  // parent is empty, so no preset can be read and the answer is false.
  const auto [parent, last] = split_last(folder);
  if (parent.empty() || !equal_ignoring_case(last, "src")) return false;
  const auto preset = split_last(parent).second;
  return std::ranges::any_of(presets, [&](std::string_view p) { return equal_ignoring_case(preset, p); });
}

std::string toast_app_id(std::string_view identifier, std::string_view executable_path) {
  // Copying the chosen view into a string frees the result from the lifetime of `identifier`.
  return std::string(is_development_build_folder(executable_path) ? powershell_app_id : identifier);
}

}  // namespace velvix::services
