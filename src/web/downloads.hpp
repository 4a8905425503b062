// The downloads plugin ("downloads", no page commands): what a page of either window
// downloads is saved in the user's Downloads folder (the desktop's XDG one, else ~/Downloads,
// made when missing), and never over a file of the user's.
//
//   name       the server's or the page's suggestion made safe (support/fs: the last part only, no
//              control characters, no leading dot, at most 255 bytes), "download" when nothing is left
//   meanwhile  the bytes go to a hidden partial file beside the final place (".{name}.{random}.part",
//              made here with O_EXCL, so it is never a file of the user's)
//   complete   the partial file takes the first free name, "report.csv", "report (1).csv", …, by a
//              rename that never replaces (two downloads of one name at once get two names)
//   failed     the network, the disk, a cancel, the window closed, the program quit: the partial
//              file is removed, nothing is left
//
// The user is told by a desktop notification: "Downloaded report (1).csv" with Open and Show in
// Folder (a click on it opens the file), or "Download failed" naming the file and the reason; a
// download still running after progress_after shows its progress in one notification, updated at
// most twice a second. Where no notification can be shown (no session bus, no server), one line on
// standard error instead: "downloaded {name} to {path}" or "download of {name} failed: {reason}".
// A popup's downloads come as those of the window that opened it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/app.hpp"
#include "framework/core/engine_event.hpp"
#include "framework/core/plugin.hpp"

namespace velvix {

inline constexpr std::chrono::milliseconds progress_after{3000};
inline constexpr std::chrono::milliseconds progress_every{500};

// "1.4 MB of 2.5 MB (56%)", "312 KB so far" (decimal units, one decimal below 10).
std::string download_progress_text(std::uint64_t received, std::uint64_t total);

class Downloads final : public fw::Plugin {
 public:
  using Clock = std::chrono::steady_clock;

  std::string_view name() const override { return "downloads"; }
  support::Result<void> start(fw::App& app) override;
  void window_event(fw::Window& window, const fw::WindowEvent& event) override;
  void exit(fw::App& app) override;

  // Downloads running now.
  std::size_t active() const { return active_.size(); }

 private:
  struct Active {
    std::string window;
    std::string name;  // the safe name asked for
    std::filesystem::path folder;
    std::filesystem::path partial;
    Clock::time_point started;
    Clock::time_point last_shown;
    std::uint32_t notification = 0;  // the progress notification, once the server has shown it
    bool waiting_for_server = false;  // a progress notification not answered yet
  };

  void started(fw::Window& window, const fw::DownloadStarted& event);
  void progress(const fw::DownloadProgress& event);
  void finished(const fw::DownloadFinished& event);
  void failed(const fw::DownloadFailed& event);
  // Tells the user: a notification, or the line when none can be shown.
  void tell(std::string summary, std::string body, std::optional<std::filesystem::path> file,
            std::uint32_t replaces, std::string line);

  fw::WeakApp app_;
  fw::Subscription events_;
  std::map<std::uint64_t, Active> active_;
  bool exiting_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the answers of the notifications hold it weakly
};

}  // namespace velvix
