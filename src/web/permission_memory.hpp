// The answers the user gave to pages' permission requests, remembered per origin and kind, and the
// file they are kept in (`permissions.json` in the application's config folder):
//
//   {"http://localhost:3000": {"microphone": "granted", "camera": "denied"}}
//
// Pure: parsing, lookup and writing the text; no file work.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/engine_event.hpp"
#include "support/common/result.hpp"

namespace velvix::web {

class PermissionMemory {
 public:
  // The answers in `text`. Entries that mean nothing (an unknown kind or state, a value that is not
  // a string) are left out; text that is not a JSON object is refused with a description.
  static support::Result<PermissionMemory> parse(std::string_view text);

  // granted or denied as the user answered, or prompt when not asked yet.
  fw::PermissionState state(std::string_view origin, fw::Permission kind) const;
  void remember(const std::string& origin, fw::Permission kind, bool granted);
  void forget_all() { answers_.clear(); }
  bool empty() const { return answers_.empty(); }

  // The file's text, origins and kinds in order.
  std::string text() const;

 private:
  std::map<std::string, std::map<std::string, bool>, std::less<>> answers_;
};

// What a page asks for, in the words of the question: "use your microphone", "use your microphone
// and camera", "share your screen", "know your location", "see what you copy to the clipboard",
// "lock and hide your mouse pointer", "see the names of your cameras and microphones".
std::string wanted_text(const std::vector<fw::Permission>& wants);

// The origin as the user knows it: "localhost:3000" for "http://localhost:3000", "example.com" for
// "https://example.com"; "This page" for the opaque origin.
std::string origin_text(std::string_view origin);

// Whether `origin` names a site ("scheme://host[:port]"); the opaque origin "null" does not.
bool has_origin(std::string_view origin);

// Whether the user is asked about `kind` at all; the others are refused without a word (protected
// media keys, site data across sites, notifications, which have a rule of their own).
bool asked_about(fw::Permission kind);

}  // namespace velvix::web
