/*
 * Turns a stored notification record and the program's identity into a request value without
 * sending it, passing the texts taken from either through well_formed_text.
 */
#include "src/services/display_request.hpp"

#include "src/services/sound.hpp"
#include "src/services/text.hpp"

namespace velvix::services {

DisplayRequest display_request(const NotificationRecord& record, const DisplayIdentity& identity) {
  DisplayRequest request;
  request.app_name = well_formed_text(identity.product_name);
  request.app_icon = well_formed_text(identity.icon);
  // Only a missing title falls back to the product name; one that is present but empty stays
  // empty.
  request.summary = well_formed_text(record.title.value_or(identity.product_name));
  request.body = well_formed_text(record.body.value_or(""));
  request.actions = {std::string(default_action), "Open"};
  request.hints.push_back({"desktop-entry", well_formed_text(identity.desktop_entry)});
  const Sound sound = classify_sound(record.sound);
  if (sound.kind == Sound::Kind::silent) {
    request.hints.push_back({"suppress-sound", true});
  } else if (auto name = freedesktop_sound_name(sound)) {
    request.hints.push_back({"sound-name", std::string(*name)});
  }
  return request;
}

}  // namespace velvix::services
