#include "framework/backends/gtk/gtk_engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "framework/facilities/path.hpp"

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
  auto folders = facilities::paths::engine_directories(program);
  if (program.empty() || !folders) {
    context_ = glib::Object<WebKitWebContext>::ref(webkit_web_context_get_default());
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
