/*
 * Runs one unattended update from check to installation, and gathers the facts about the running
 * process that such a run needs. run_startup_check builds the updater, checks, applies two
 * refusals, downloads, records the offer and installs, in that order; a stage that fails ends the
 * run. The refusals compare the offer with the record of the last installation and with this
 * build's release time, both before any download. running_program reads /proc and the environment
 * into the same kinds of values a StartupCheck takes.
 */
#include "src/update/startup_check.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "src/update/download.hpp"
#include "src/update/update_build_settings.hpp"
#include "support/fs/atomic_file.hpp"
#include "support/minisign/minisign.hpp"
#include "support/rfc3339/rfc3339.hpp"

namespace velvix::update {
namespace {

constexpr std::string_view kPrefix = "[velvix-desktop] ";

// The offer installed last, from its record; nullopt when there is none or it cannot be read.
std::optional<std::pair<std::string, std::string>> installed_offer(const std::filesystem::path& record) {
  if (record.empty()) return std::nullopt;
  auto text = support::fs::read_file(record);
  if (!text) return std::nullopt;
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // ends in nullopt below. The `contains` tests come first there because `[]` on a const object
  // needs the key to exist.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object() || !json.contains("version") || !json.contains("signature") || !json["version"].is_string() ||
      !json["signature"].is_string()) {
    return std::nullopt;
  }
  return std::pair{json["version"].get<std::string>(), json["signature"].get<std::string>()};
}

// An instant as RFC 3339 text in UTC, or its number where the calendar cannot hold it.
std::string time_text(std::int64_t unix_seconds) {
  auto text = support::rfc3339::format({.unix_seconds = unix_seconds});
  return text ? *text : std::to_string(unix_seconds) + " seconds after 1970-01-01T00:00:00Z";
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

support::Result<void> signed_after_release(std::string_view signature_base64, std::int64_t release_time) {
  if (release_time <= 0) return {};
  const auto signature = support::minisign::signature_from_base64(signature_base64);
  if (!signature) return {};
  SUPPORT_TRY_ASSIGN(const auto signed_at, support::minisign::signing_time(signature->trusted_comment));
  // With a release at 1700000000, a signing time of 1699999999 is refused and 1700000000 passes.
  if (!signed_at || *signed_at >= release_time) return {};
  return support::fail("the update was signed at " + time_text(*signed_at) + ", before this build was released (" +
                       time_text(release_time) + ")");
}

void run_startup_check(const StartupCheck& c) {
  const auto log = [&](const std::string& text) {
    if (c.log) c.log(std::string(kPrefix) + text);
  };
  const auto quitting = [&] { return c.cancel != nullptr && c.cancel->load(); };

  auto updater = build_updater(c.settings, c.facts, {}, c.executable, c.program_args);
  if (!updater) return log("updater unavailable: " + updater.error().text);

  auto checked = check(*updater, c.clients, c.cancel);
  if (!checked) {
    if (!quitting()) log("update check failed: " + checked.error().text);
    return;
  }
  if (!*checked) return log("up to date");
  const UpdateDescription& update = **checked;
  log("update available: " + update.current_version + " -> " + update.version + " (downloading\u2026)");
  // Refuses when the recorded version is not the one running. With 0.1.7 recorded, 0.1.6 running
  // and the same signature offered, installing again could repeat at each start. If 0.1.7 is
  // running, the offer goes on.
  if (const auto installed = installed_offer(c.installed_record);
      installed && installed->second == update.signature && installed->first != update.current_version) {
    return log("update " + update.version + " failed: this update was installed before, but the program still reports version " +
               update.current_version);
  }

  if (auto recent = signed_after_release(update.signature, c.release_time); !recent) {
    return log("update " + update.version + " failed: " + recent.error().text);
  }

  auto bytes = download(update, {}, c.clients, {}, c.cancel);
  if (!bytes) {
    if (!quitting()) log("update " + update.version + " failed: " + bytes.error().text);
    return;
  }
  // A quit that arrives once the download has finished is caught here; past this point this
  // function does not consult `cancel` again.
  if (quitting()) return;
  // The record must be written before install, since a successful installation ends the process
  // and leaves no later chance. If writing fails, the update stops rather than install unrecorded.
  if (!c.installed_record.empty()) {
    const nlohmann::json record = {{"version", update.version}, {"signature", update.signature}};
    auto written = support::fs::write_file(c.installed_record, record.dump() + "\n", {.file_mode = 0600});
    if (!written) return log("update " + update.version + " failed: " + written.error().text);
  }
  auto installed = install(update, *bytes, c.environment, c.system != nullptr ? *c.system : real_system(), c.pre_exit);
  if (!installed) {
    // Leaving the record would make the next start take this failed offer for an installed one and
    // refuse to retry it.
    if (!c.installed_record.empty()) {
      std::error_code ignored;
      std::filesystem::remove(c.installed_record, ignored);
    }
    log("update " + update.version + " failed: " + installed.error().text);
  }
}

std::vector<std::string> arguments_from_cmdline(std::string_view cmdline) {
  std::vector<std::string> args;
  bool first = true;
  // The text "app\0--x\0y" gives {"--x", "y"}; an empty argument between two NULs is kept as an
  // empty string.
  while (!cmdline.empty()) {
    const std::size_t end = cmdline.find('\0');
    const std::string_view arg = cmdline.substr(0, end);
    if (!first) args.emplace_back(arg);
    first = false;
    // Without this exit, `end + 1` would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  return args;
}

RunningProgram running_program() {
  RunningProgram program;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    program.program_args = arguments_from_cmdline(text.str());
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A failure is stored, not raised, so it surfaces when build_updater is given `executable`. It
  // must be stored before `ec` is reused for the temporary folder.
  if (ec) {
    program.executable = support::fs::os_failure(ec.value());
  } else {
    program.executable = exe;
  }
  InstallEnvironment& e = program.environment;
  e.os = std::string(build_os());
  const auto temp = std::filesystem::temp_directory_path(ec);
  e.temp_folder = ec ? std::filesystem::path("/tmp") : temp;
  e.executable = exe;
  e.replace_target = replacement_target(exe, env("APPIMAGE"), env("APPDIR"));
  e.privileged_installer = std::string(build::privileged_installer);
  e.systemroot = env("SYSTEMROOT");
  return program;
}

}  // namespace velvix::update
