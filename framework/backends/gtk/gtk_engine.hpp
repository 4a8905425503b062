// The web engine the windows' web views run on, owned by the backend: one context (one network
// process, one pool of web processes), its website data in folders of the application's own, the
// cookie jar kept on disk, and spell checking. Each web view brings its own content manager (its
// window's scripts, and the bridge for windows that have one).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backends/gtk/gtk_handles.hpp"

namespace fw::gtk {

// The spell-checking languages for the user's language names (as g_get_language_names gives them,
// most preferred first: "de_DE.UTF-8", "de_DE", "de", "C"): each name without its encoding and
// modifier, "C" and "POSIX" left out, each once, in order.
std::vector<std::string> spell_languages(const std::vector<std::string>& language_names);

class Engine {
 public:
  // The engine for application `program` (its identifier, e.g. "ai.example.app"): site data and
  // cache in folders of their own inside the application's data and cache folders, made private
  // (0700) before the engine writes there; cookies in `cookies.sqlite` of the data folder, readable
  // by the user only. Persistent cookies outlive the program, session cookies end with it. Without
  // a known home the engine keeps everything in memory.
  explicit Engine(std::string_view program);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WebKitWebContext* context() const { return context_.get(); }
  // Where the cookies are kept ("" when in memory only).
  const std::string& cookie_file() const { return cookie_file_; }

  // Once a first page is on screen: spell checking on, in the user's languages that have a
  // dictionary, or English when none has. Later calls do nothing.
  void first_page_shown();

 private:
  glib::Object<WebKitWebsiteDataManager> data_;
  glib::Object<WebKitWebContext> context_;
  std::string cookie_file_;
  bool spelling_ready_ = false;
};

}  // namespace fw::gtk
