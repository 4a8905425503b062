#include "src/update/startup_check.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "src/update/download.hpp"
#include "src/update/update_build_settings.hpp"
#include "support/fs/atomic_file.hpp"

namespace velvix::update {
namespace {

constexpr std::string_view kPrefix = "[velvix-desktop] ";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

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

  auto bytes = download(update, {}, c.clients, {}, c.cancel);
  if (!bytes) {
    if (!quitting()) log("update " + update.version + " failed: " + bytes.error().text);
    return;
  }
  if (quitting()) return;
  auto installed = install(update, *bytes, c.environment, c.system != nullptr ? *c.system : real_system(), c.pre_exit);
  if (!installed) log("update " + update.version + " failed: " + installed.error().text);
}

std::vector<std::string> arguments_from_cmdline(std::string_view cmdline) {
  std::vector<std::string> args;
  bool first = true;
  while (!cmdline.empty()) {
    const std::size_t end = cmdline.find('\0');
    const std::string_view arg = cmdline.substr(0, end);
    if (!first) args.emplace_back(arg);
    first = false;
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
  if (ec) {
    program.executable = support::fail(support::fs::os_error_text(ec.value()));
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
