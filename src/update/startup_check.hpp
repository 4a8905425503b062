// The update check at start: once per run, on a worker thread, without asking anyone. Build the
// updater, check, download with verification, install; each outcome is one diagnostic line:
//
//   "[velvix-desktop] updater unavailable: {error}"      the updater cannot be built
//   "[velvix-desktop] up to date"                        204, or nothing newer offered
//   "[velvix-desktop] update check failed: {error}"      the check failed
//   "[velvix-desktop] update available: 0.1.6 -> 0.1.7 (downloading…)"   (U+2026)
//   "[velvix-desktop] update {version} failed: {error}"  download, verification or installation
//
// A successful installation ends the process (through System) and writes nothing more. When
// `cancel` is set (the user quits) the running transfer stops and no failure line is written.
//
// The signature covers the installer, not the version a manifest gives it, so a server could
// offer an older signed build as a newer version on every start. Just before installing, the
// offer (its version and signature text) is written to `installed_record`; it is removed again
// when the installation fails and the program runs on. When a later check offers the same
// signature while the running program reports another version than that record, nothing is
// downloaded or installed and the line reads
//   "[velvix-desktop] update {version} failed: this update was installed before, but the program
//    still reports version {running}"
// (one line). An empty `installed_record` remembers nothing.
//
// Nor does a version say how old a build is; its signing time does. minisign states it in the
// signature's trusted comment ("timestamp:1700000000\tfile:...", proven by the verification of
// the download). When `release_time` (this build's release, seconds since the epoch) is set, an
// offer signed before it is refused before anything is downloaded:
//   "[velvix-desktop] update {version} failed: the update was signed at {time}, before this
//    build was released ({release})"
// (RFC 3339 times, one line); a trusted comment whose timestamp field is malformed fails with
// the minisign reader's text, and one without a timestamp field counts as signed now. The page's
// commands know no such floor: `allowDowngrades` is the page's own choice.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/update/install.hpp"
#include "src/update/settings.hpp"
#include "src/update/system.hpp"
#include "src/update/updater.hpp"
#include "support/http/http.hpp"

namespace velvix::update {

struct StartupCheck {
  UpdaterSettings settings{};
  BuildFacts facts{};
  support::Result<std::filesystem::path> executable{};
  std::vector<std::string> program_args{};  // without the program's own path
  support::http::ClientFactory clients{};
  InstallEnvironment environment{};
  System* system = nullptr;                       // real_system() unless a test records
  std::function<void()> pre_exit{};               // the orderly save before the process ends
  std::function<void(std::string_view)> log{};    // one diagnostic line per call
  const std::atomic<bool>* cancel = nullptr;
  std::filesystem::path installed_record{};       // the last offer installed (JSON)
  std::int64_t release_time = 0;                  // this build's release; 0 = no floor
};

// The record's file name, in the application's configuration folder.
inline constexpr std::string_view kInstalledRecordName = ".updater-installed.json";

void run_startup_check(const StartupCheck& check);

// Whether an offer's signature (Base64 of the signature file) may be installed by a build
// released at `release_time` (0: any); see above. A signature that cannot be read passes: the
// download's verification reports it.
support::Result<void> signed_after_release(std::string_view signature_base64, std::int64_t release_time);

// What the running program is, read once at start (before anything can replace it): the
// executable's path from /proc/self/exe, its arguments from /proc/self/cmdline, the AppImage rule
// of replacement_target from $APPIMAGE and $APPDIR, the temporary folder, and the build's
// privileged installer.
struct RunningProgram {
  support::Result<std::filesystem::path> executable{};
  std::vector<std::string> program_args{};  // without the program's own path
  InstallEnvironment environment{};
};
RunningProgram running_program();

// The arguments in a /proc/<pid>/cmdline text (each ended by a NUL; a last one without its NUL
// still counts), without the first (the program's own path).
std::vector<std::string> arguments_from_cmdline(std::string_view cmdline);

}  // namespace velvix::update
