#include "framework/backends/gtk/gtk_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "framework/plugins/path.hpp"

namespace fw::gtk {
namespace {

// The cookie file exists, private, before the engine opens it: the engine would create it with the
// process's umask. An empty file is an empty database to it.
bool make_private_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::vector<std::string> spell_languages(const std::vector<std::string>& language_names) {
  std::vector<std::string> out;
  for (const std::string& name : language_names) {
    std::string lang = name.substr(0, name.find_first_of(".@"));
    if (lang.empty() || lang == "C" || lang == "POSIX") continue;
    if (std::ranges::find(out, lang) == out.end()) out.push_back(std::move(lang));
  }
  return out;
}

Engine::Engine(std::string_view program) {
  auto folders = plugins::paths::engine_directories(program);
  if (program.empty() || !folders) {
    context_ = glib::Object<WebKitWebContext>::ref(webkit_web_context_get_default());
    download_signal_ =
        glib::SignalConnection(context_.get(), "download-started", G_CALLBACK(&Engine::on_download_started), this);
    return;
  }
  for (const std::string* folder : {&folders->data, &folders->cache}) (void)g_mkdir_with_parents(folder->c_str(), 0700);
  data_ = glib::Object<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", folders->data.c_str(), "base-cache-directory", folders->cache.c_str(), nullptr));
  context_ = glib::Object<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data_.get()));
  // Left to itself the engine keeps cookies in memory only: every start would sign the user out.
  const std::string file = folders->data + "/cookies.sqlite";
  if (make_private_file(file)) {
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_.get()),
                                                 file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    cookie_file_ = file;
  }
  download_signal_ =
      glib::SignalConnection(context_.get(), "download-started", G_CALLBACK(&Engine::on_download_started), this);
}

// One download in flight: its signals, and whether it failed (the engine reports "finished" after
// "failed" too).
struct Engine::Download {
  Engine* engine = nullptr;
  std::uint64_t id = 0;
  glib::Object<WebKitDownload> download;
  bool failed = false;
  gint64 last_progress = 0;  // monotonic µs of the last progress report
  glib::SignalConnection destination, data, finished, failure;

  static gboolean on_destination(WebKitDownload* d, gchar* suggested, gpointer self) {
    auto* me = static_cast<Download*>(self);
    const auto held = glib::Object<WebKitDownload>::ref(d);
    WebKitURIRequest* request = webkit_download_get_request(d);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    Answer<std::optional<std::string>> destination(
        [held](std::optional<std::string> path) {
          if (!path) return webkit_download_cancel(held.get());
          // The application made the (empty) file for it: the engine fills it.
          webkit_download_set_allow_overwrite(held.get(), TRUE);
          webkit_download_set_destination(held.get(), path->c_str());
        },
        std::nullopt);
    me->engine->report(webkit_download_get_web_view(d),
                       DownloadStarted{me->id, uri ? uri : "", suggested ? suggested : "", std::move(destination)});
    return TRUE;
  }

  static void on_data(WebKitDownload* d, guint64, gpointer self) {
    auto* me = static_cast<Download*>(self);
    const gint64 now = g_get_monotonic_time();
    if (now - me->last_progress < 100'000) return;  // ten a second at most
    me->last_progress = now;
    std::uint64_t total = 0;
    if (WebKitURIResponse* response = webkit_download_get_response(d))
      total = webkit_uri_response_get_content_length(response);
    me->engine->report(nullptr, DownloadProgress{me->id, webkit_download_get_received_data_length(d), total});
  }

  static void on_failed(WebKitDownload*, GError* error, gpointer self) {
    auto* me = static_cast<Download*>(self);
    me->failed = true;
    const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    me->engine->report(nullptr, DownloadFailed{me->id, error && error->message ? error->message : "the download failed",
                                               cancelled});
  }

  static void on_finished(WebKitDownload*, gpointer self) {
    auto* me = static_cast<Download*>(self);
    Engine* engine = me->engine;
    const std::uint64_t id = me->id;
    if (!me->failed) engine->report(nullptr, DownloadFinished{id});
    engine->forget(id);  // `me` is gone from here on
  }
};

void Engine::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  auto d = std::make_unique<Download>();
  d->engine = engine;
  d->id = ++engine->next_download_;
  d->download = glib::Object<WebKitDownload>::ref(download);
  Download* raw = d.get();
  d->destination = glib::SignalConnection(download, "decide-destination", G_CALLBACK(&Download::on_destination), raw);
  d->data = glib::SignalConnection(download, "received-data", G_CALLBACK(&Download::on_data), raw);
  d->failure = glib::SignalConnection(download, "failed", G_CALLBACK(&Download::on_failed), raw);
  d->finished = glib::SignalConnection(download, "finished", G_CALLBACK(&Download::on_finished), raw);
  engine->downloads_.emplace(raw->id, std::move(d));
}

void Engine::report(WebKitWebView* view, EngineEvent event) const {
  if (report_) report_(view, std::move(event));
}

void Engine::forget(std::uint64_t id) {
  // Not within the download's own signal: its connections go once the loop turns.
  auto it = downloads_.find(id);
  if (it == downloads_.end()) return;
  auto* gone = it->second.release();
  downloads_.erase(it);
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, gone,
      [](gpointer p) { delete static_cast<Download*>(p); });
}

void Engine::cancel_download(std::uint64_t id) {
  if (auto it = downloads_.find(id); it != downloads_.end() && !it->second->failed)
    webkit_download_cancel(it->second->download.get());
}

Engine::~Engine() {
  download_signal_.reset();
  // What is still running is cancelled; its reports go nowhere now.
  report_ = nullptr;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, d] : downloads_) ids.push_back(id);
  for (const std::uint64_t id : ids) cancel_download(id);
  downloads_.clear();
}

void Engine::first_page_shown() {
  if (std::exchange(spelling_ready_, true)) return;
  // Loading a dictionary takes a while: it waits for the first page, not the first paint.
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  std::vector<std::string> wanted = spell_languages(names);
  WebKitWebContext* context = context_.get();
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  const auto apply = [context](const std::vector<std::string>& languages) {
    std::vector<const gchar*> list;
    for (const std::string& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
  };
  apply(wanted);
  // The engine keeps the languages it has a dictionary for; with none of the user's, English.
  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  if (!loaded || !*loaded) apply({"en_US", "en_GB", "en"});
}

}  // namespace fw::gtk
