#include "src/web/downloads.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "src/app/names.hpp"
#include "src/services/notification_plugin.hpp"
#include "src/services/display_request.hpp"
#include "src/services/notification_record.hpp"
#include "support/fs/atomic_file.hpp"
#include "support/fs/download_names.hpp"
#include "support/fs/user_dirs.hpp"
#include "support/glib/owned.hpp"

namespace velvix {
namespace {

namespace glib = support::glib;

constexpr const char* open_action = "open";
constexpr const char* show_action = "show";

std::string size_text(std::uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char out[32];
  if (unit == 0) std::snprintf(out, sizeof out, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (value < 10) std::snprintf(out, sizeof out, "%.1f %s", value, units[unit]);
  else std::snprintf(out, sizeof out, "%.0f %s", value, units[unit]);
  return out;
}

// What the desktop may open by itself: a file it could run (a program, a script, a desktop entry,
// an installer) is only shown in its folder. By its name, as the desktop's own handlers judge it.
bool safe_to_open(const std::filesystem::path& file) {
  const glib::Unique<char> type(g_content_type_guess(file.c_str(), nullptr, 0, nullptr));
  if (!type) return false;
  for (const char* runnable :
       {"application/x-executable", "application/x-sharedlib", "application/x-desktop", "application/x-shellscript",
        "application/x-ms-dos-executable", "application/x-msi", "application/vnd.appimage", "application/x-deb",
        "application/vnd.debian.binary-package", "application/x-rpm", "application/x-perl", "text/x-python",
        "application/x-python-bytecode", "application/java-archive", "application/x-java-jnlp-file"})
    if (g_content_type_is_a(type.get(), runnable)) return false;
  return true;
}

void remove_partial(const std::filesystem::path& partial) {
  if (!partial.empty()) (void)::unlink(partial.c_str());
}

// The partial file of a download named `name`, made here and now (O_EXCL: its name is ours, so
// removing it later can never remove a file of the user's).
support::Result<std::filesystem::path> make_partial(const std::filesystem::path& folder, const std::string& name) {
  int error = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::filesystem::path partial = folder / support::fs::partial_name(name);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return partial;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return support::fs::os_failure(error);
}

// A notification of the program's own, as the notification plugin makes a page's (the program's
// name, icon and desktop entry; texts made well-formed), without the page's default action. With
// `sound`, the server's own sound; else none.
services::DisplayRequest request_of(const Notification& notifications, std::string summary, std::string body,
                                    bool sound) {
  services::NotificationRecord record;
  record.title = std::move(summary);
  record.body = std::move(body);
  if (sound) record.sound = "Default";
  services::DisplayRequest request = services::display_request(record, notifications.identity());
  request.actions.clear();
  return request;
}

}  // namespace

std::string download_progress_text(std::uint64_t received, std::uint64_t total) {
  if (total == 0 || received > total) return size_text(received) + " so far";
  const auto percent = static_cast<unsigned>(received * 100 / total);
  return size_text(received) + " of " + size_text(total) + " (" + std::to_string(percent) + "%)";
}

support::Result<void> Downloads::start(fw::App& app) {
  app_ = fw::WeakApp(app);
  events_ = app.on_engine_event([this](fw::Window& window, const fw::EngineEvent& event) {
    if (const auto* e = std::get_if<fw::DownloadStarted>(&event)) started(window, *e);
    else if (const auto* p = std::get_if<fw::DownloadProgress>(&event)) progress(*p);
    else if (const auto* f = std::get_if<fw::DownloadFinished>(&event)) finished(*f);
    else if (const auto* x = std::get_if<fw::DownloadFailed>(&event)) failed(*x);
  });
  return {};
}

void Downloads::started(fw::Window& window, const fw::DownloadStarted& event) {
  const std::string name = support::fs::safe_download_name(event.suggested);
  if (exiting_) return event.destination.answer(std::nullopt);
  auto folder = support::fs::downloads_folder();
  if (folder) {
    if (auto made = support::fs::create_folders(*folder, 0755); !made) folder = std::unexpected(made.error());
  }
  support::Result<std::filesystem::path> partial = folder ? make_partial(*folder, name) : std::unexpected(folder.error());
  if (!partial) {
    event.destination.answer(std::nullopt);
    tell("Download failed", name + ": " + partial.error().text, std::nullopt, 0,
         "download of " + name + " failed: " + partial.error().text);
    return;
  }
  Active a;
  a.window = window.label();
  a.name = name;
  a.folder = *folder;
  a.partial = *partial;
  a.started = a.last_shown = Clock::now();
  const std::string destination = a.partial.string();
  active_.insert_or_assign(event.id, std::move(a));
  event.destination.answer(destination);
}

void Downloads::progress(const fw::DownloadProgress& event) {
  auto it = active_.find(event.id);
  if (it == active_.end()) return;
  Active& a = it->second;
  const auto now = Clock::now();
  if (now - a.started < progress_after || now - a.last_shown < progress_every || a.waiting_for_server) return;
  a.last_shown = now;
  auto app = app_.lock();
  auto* notifications = app ? app->plugin<Notification>() : nullptr;
  if (!notifications) return;
  services::DisplayRequest request = request_of(*notifications, "Downloading " + a.name,
                                                download_progress_text(event.received, event.total), false);
  request.replaces_id = a.notification;
  a.waiting_for_server = true;
  notifications->show(std::move(request), {}, [this, alive = std::weak_ptr<int>(alive_),
                                               id = event.id](support::Result<std::uint32_t> shown) {
    if (alive.expired()) return;  // the plugin has gone meanwhile
    auto found = active_.find(id);
    if (found == active_.end()) return;
    found->second.waiting_for_server = false;
    if (shown) found->second.notification = *shown;
  });
}

void Downloads::finished(const fw::DownloadFinished& event) {
  auto it = active_.find(event.id);
  if (it == active_.end()) return;
  Active a = std::move(it->second);
  active_.erase(it);
  auto claimed = support::fs::claim_final_name(a.partial, a.folder, a.name);
  if (!claimed) {
    remove_partial(a.partial);
    tell("Download failed", a.name + ": " + claimed.error().text, std::nullopt, a.notification,
         "download of " + a.name + " failed: " + claimed.error().text);
    return;
  }
  const std::string final_name = claimed->filename().string();
  tell("Downloaded " + final_name, "Saved in " + a.folder.string(), *claimed, a.notification,
       "downloaded " + a.name + " to " + claimed->string());
}

void Downloads::failed(const fw::DownloadFailed& event) {
  auto it = active_.find(event.id);
  if (it == active_.end()) return;
  Active a = std::move(it->second);
  active_.erase(it);
  remove_partial(a.partial);
  if (exiting_) return;
  const std::string reason = event.cancelled ? std::string("cancelled") : event.text;
  tell("Download failed", a.name + ": " + reason, std::nullopt, a.notification,
       "download of " + a.name + " failed: " + reason);
}

void Downloads::tell(std::string summary, std::string body, std::optional<std::filesystem::path> file,
                     std::uint32_t replaces, std::string line) {
  auto app = app_.lock();
  auto* notifications = app ? app->plugin<Notification>() : nullptr;
  if (!notifications) return log_line(line);
  services::DisplayRequest request = request_of(*notifications, std::move(summary), std::move(body), true);
  request.replaces_id = replaces;
  Notification::Action on_action;
  if (file) {
    const bool openable = safe_to_open(*file);
    if (openable) request.actions = {std::string(services::default_action), "Open", open_action, "Open"};
    request.actions.insert(request.actions.end(), {show_action, "Show in Folder"});
    on_action = [app = app_, file = *file, openable](const std::string& key) {
      auto a = app.lock();
      if (!a) return;
      if (openable && (key == open_action || key == services::default_action)) {
        const glib::Unique<char> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
        if (uri) (void)a->open_uri(uri.get());
      } else if (key == show_action || key == services::default_action) {
        a->reveal_items(file.parent_path().string(), {file.string()}, [](support::Result<void>) {});
      }
    };
  }
  notifications->show(std::move(request), std::move(on_action), [line = std::move(line)](support::Result<std::uint32_t> shown) {
    if (!shown) log_line(line);
  });
}

void Downloads::window_event(fw::Window& window, const fw::WindowEvent& event) {
  if (event.kind != fw::WindowEvent::Kind::destroyed) return;
  // A window's downloads end with it: what it was saving is removed, not left half-written.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, a] : active_)
    if (a.window == window.label()) ids.push_back(id);
  for (const std::uint64_t id : ids) window.app().cancel_download(id);
}

void Downloads::exit(fw::App& app) {
  // Quitting needs no confirmation: what is still being saved is cancelled and removed now, while
  // the engine may not get to report it.
  exiting_ = true;
  const auto running = std::exchange(active_, {});
  for (const auto& [id, a] : running) {
    app.cancel_download(id);
    remove_partial(a.partial);
  }
}

}  // namespace velvix
