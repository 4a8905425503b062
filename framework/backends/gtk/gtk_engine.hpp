// The web engine the windows' web views run on, owned by the backend: one context (one network
// process, one pool of web processes), its website data in folders of the application's own, the
// cookie jar kept on disk, and spell checking. Each web view brings its own content manager (its
// window's scripts, and the bridge for windows that have one).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backends/gtk/gtk_handles.hpp"
#include "framework/core/engine_event.hpp"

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

  // Downloads of every view: `report` hears each one's DownloadStarted with the view it came from
  // (null when none), and its later events with null. The answer to DownloadStarted decides the
  // destination (never an existing file: the engine is told not to overwrite) or cancels it.
  using DownloadReport = std::function<void(WebKitWebView* view, EngineEvent event)>;
  void on_download(DownloadReport report) { report_ = std::move(report); }
  // Ends a download still running (it reports DownloadFailed, cancelled).
  void cancel_download(std::uint64_t id);
  // Ends every download still running; the engine's end does.
  ~Engine();

 private:
  struct Download;
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  void report(WebKitWebView* view, EngineEvent event) const;
  void forget(std::uint64_t id);

  glib::Object<WebKitWebsiteDataManager> data_;
  glib::Object<WebKitWebContext> context_;
  std::string cookie_file_;
  bool spelling_ready_ = false;
  DownloadReport report_;
  std::uint64_t next_download_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Download>> downloads_;
  glib::SignalConnection download_signal_;
};

}  // namespace fw::gtk
