// The updater plugin ("plugin:updater|…") and the update check at start.
//
// Settings: the configuration record's "updater" object, read once at start (src/update/
// settings.hpp); a fatal text there stops the application from being built. The running program
// (its executable, arguments and installation environment) is read once at start too, before
// anything can replace it.
//
// Page commands, all run on the application's runtime:
//   check {headers?, timeout?, proxy?, target?, allowDowngrades?}
//       -> null when there is no update, else {rid, currentVersion, version, date, body, rawJson};
//          the update description is kept under `rid` in the calling window's resource table.
//   download {rid, onEvent, headers?, timeout?}
//       -> the resource id of the verified installer bytes; DownloadEvent messages (Started,
//          Progress, Finished) go to the channel `onEvent`.
//   install {updateRid, bytesRid}
//       installs (src/update/install.hpp); on success the process ends, so the page sees no answer.
//   download_and_install {rid, onEvent, headers?, timeout?}
//       download, then install.
// An unknown id, or an id of the other kind, is refused with "resource id {id} is invalid";
// argument errors are support/json_args texts; every other failure is the updater's text.
//
// The update check at start (start_check): once per run, on the runtime; one diagnostic line per
// outcome through the log sink (src/update/startup_check.hpp).
//
// Exit: transfers still running (the start-up check's, the page's) stop and keep nothing. The
// save that runs before an installed update takes over (App::prepare_exit) does not stop them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/core/plugin.hpp"
#include "src/update/settings.hpp"
#include "src/update/startup_check.hpp"
#include "src/update/system.hpp"
#include "src/update/updater.hpp"
#include "support/http/http.hpp"

namespace velvix {

class Updater final : public fw::Plugin {
 public:
  // What the plugin reaches outside the process through. Tests replace them before the
  // application runs; the defaults are the real ones.
  struct Seams {
    support::http::ClientFactory clients{};                 // empty: the libsoup client
    update::System* system = nullptr;                        // nullptr: update::real_system()
    std::function<void(std::string_view)> log{};            // empty: velvix::log_line
    std::optional<update::RunningProgram> program{};         // nullopt: read at start
    bool check_at_start = true;                              // false: start_check does nothing
  };

  Updater();
  explicit Updater(Seams seams);
  ~Updater() override;

  std::string_view name() const override { return "updater"; }
  support::Result<void> start(fw::App& app) override;
  void exit(fw::App& app) override;
  fw::CommandTable commands() override;

  // Starts the update check on the application's runtime; only the first call does anything.
  void start_check(const fw::App& app);

  // Replaces the seams; before the application runs (they are read without a lock).
  void set_seams(Seams seams);

  // The seams an Updater made without its own starts with: the real ones, unless a test program
  // sets others once, before it builds an application (tests/src/harness.hpp keeps unit tests
  // off the network so).
  static void set_default_seams(Seams seams);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velvix
