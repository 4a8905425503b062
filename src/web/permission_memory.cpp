/*
 * Keeps yes/no answers in a map from origin to kind name, and turns that map into JSON text and
 * back. Kinds are stored under the names fw::to_string gives, so those names are also the file
 * format. The free functions decide which kinds and origins can be asked about and word the
 * question.
 */
#include "src/web/permission_memory.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_args/json_text.hpp"

namespace velvix::web {
namespace {

using fw::Permission;

// Both asked_about() and parse() go by this list: a kind left out is not asked about, and its
// entries in a stored file are dropped. A kind added here needs its words in wanted_text() too, or
// the question falls back to the general phrase.
constexpr std::array asked_kinds{Permission::microphone,     Permission::camera,       Permission::display_capture,
                                 Permission::geolocation,    Permission::clipboard_read, Permission::pointer_lock,
                                 Permission::device_info};

std::optional<Permission> kind_named(std::string_view name) {
  for (Permission p : asked_kinds)
    if (fw::to_string(p) == name) return p;
  return std::nullopt;
}

bool has(const std::vector<Permission>& wants, Permission p) { return std::ranges::find(wants, p) != wants.end(); }

}  // namespace

bool asked_about(Permission kind) { return kind_named(fw::to_string(kind)).has_value(); }

support::Result<PermissionMemory> PermissionMemory::parse(std::string_view text) {
  // With exceptions off, bad JSON comes back as a discarded value, tested on the next line.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return support::fail("not a JSON object");
  if (support::json_text::depth_beyond(json, 16) != 0) return support::fail("nested too deeply");
  PermissionMemory memory;
  for (const auto& [origin, kinds] : json.items()) {
    if (!kinds.is_object()) continue;
    for (const auto& [name, state] : kinds.items()) {
      const auto kind = kind_named(name);
      if (!kind || !state.is_string()) continue;
      const auto& s = state.get_ref<const std::string&>();
      // Any other string is skipped, so that kind stays at prompt and the rest of the file still
      // counts.
      if (s == "granted" || s == "denied") memory.remember(origin, *kind, s == "granted");
    }
  }
  return memory;
}

fw::PermissionState PermissionMemory::state(std::string_view origin, Permission kind) const {
  const auto o = answers_.find(origin);
  if (o == answers_.end()) return fw::PermissionState::prompt;
  // The inner map has no transparent comparator, unlike the outer one, so its key must be a
  // std::string.
  const auto k = o->second.find(std::string(fw::to_string(kind)));
  if (k == o->second.end()) return fw::PermissionState::prompt;
  return k->second ? fw::PermissionState::granted : fw::PermissionState::denied;
}

void PermissionMemory::remember(const std::string& origin, Permission kind, bool granted) {
  answers_[origin][std::string(fw::to_string(kind))] = granted;
}

std::string PermissionMemory::text() const {
  // Starts as an object so that no answers give "{}"; a default json value would give "null",
  // which parse() refuses.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [origin, kinds] : answers_)
    for (const auto& [kind, granted] : kinds) out[origin][kind] = granted ? "granted" : "denied";
  // By default dump() throws on invalid UTF-8; here the bad bytes of an origin become replacement
  // characters.
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string wanted_text(const std::vector<Permission>& wants) {
  // Tested first because the switch sees just the front kind: {camera, microphone} would otherwise
  // read "use your camera".
  if (has(wants, Permission::microphone) && has(wants, Permission::camera)) return "use your microphone and camera";
  const Permission first = wants.empty() ? Permission::other : wants.front();
  switch (first) {
    case Permission::microphone: return "use your microphone";
    case Permission::camera: return "use your camera";
    case Permission::display_capture: return "share your screen";
    case Permission::geolocation: return "know your location";
    case Permission::clipboard_read: return "see what you copy to the clipboard";
    case Permission::pointer_lock: return "lock and hide your mouse pointer";
    case Permission::device_info: return "see the names of your cameras and microphones";
    default: break;
  }
  return "use a feature of your computer";
}

bool has_origin(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  return scheme_end != std::string_view::npos && scheme_end > 0 && scheme_end + 3 < origin.size();
}

std::string origin_text(std::string_view origin) {
  if (!has_origin(origin)) return "This page";
  const auto scheme_end = origin.find("://");
  return std::string(origin.substr(scheme_end + 3));
}

}  // namespace velvix::web
