#include "src/update/updater_plugin.hpp"

#include <mutex>
#include <utility>

#include "framework/core/channel.hpp"
#include "framework/core/command.hpp"
#include "framework/core/resources.hpp"
#include "framework/facilities/path.hpp"
#include "support/common/diag.hpp"
#include "src/update/bytes.hpp"
#include "src/update/download.hpp"
#include "src/update/install.hpp"
#include "src/update/platform.hpp"
#include "src/update/update_build_settings.hpp"
#include "support/bundle/bundle_type.hpp"
#include "support/semver/semver.hpp"

namespace velvix {

namespace up = velvix::update;
using nlohmann::json;

namespace {

// What a page's resource ids name: an update description from `check`, verified installer bytes
// from `download`. Both are read-only once kept, so commands may use them at the same time.
struct KeptUpdate final : fw::Resource {
  explicit KeptUpdate(up::UpdateDescription u) : update(std::move(u)) {}
  const up::UpdateDescription update;
};

struct KeptBytes final : fw::Resource {
  explicit KeptBytes(up::Bytes b) : bytes(std::move(b)) {}
  const up::Bytes bytes;
};

struct RidArgs {
  fw::ResourceId rid = 0;
  static constexpr auto fields = std::tuple{fw::arg("rid", &RidArgs::rid)};
};

struct InstallArgs {
  fw::ResourceId update_rid = 0;
  fw::ResourceId bytes_rid = 0;
  static constexpr auto fields =
      std::tuple{fw::arg("updateRid", &InstallArgs::update_rid), fw::arg("bytesRid", &InstallArgs::bytes_rid)};
};

template <class T>
std::unexpected<support::Error> failed(const support::Result<T>& r) {
  return std::unexpected(r.error());
}

}  // namespace

struct Updater::State {
  std::filesystem::path installed_record;  // empty: the configuration folder is unknown
  Seams seams;
  up::UpdaterSettings settings;
  up::BuildFacts facts;
  up::RunningProgram program;
  std::atomic<bool> cancel{false};      // set at exit: transfers stop
  std::atomic<bool> check_started{false};

  support::http::ClientFactory clients() const {
    return seams.clients ? seams.clients : support::http::default_factory();
  }
  up::System& system() const { return seams.system != nullptr ? *seams.system : up::real_system(); }

  support::Result<up::Updater> build(const up::CheckOptions& options) const {
    return up::build_updater(settings, facts, options, program.executable, program.program_args);
  }

  // The save before an installed update takes over: the save hooks (window state, stores), run
  // on the main thread while this thread waits.
  std::function<void()> pre_exit(const fw::App& app) {
    return [app] { app.prepare_exit(); };
  }

  support::Result<void> install(const fw::App& app, const up::UpdateDescription& update, const up::Bytes& bytes) {
    return up::install(update, bytes.span(), program.environment, system(), pre_exit(app));
  }

  // The download of the update named by `rid` in the calling window, with the page's events.
  struct Downloaded {
    std::shared_ptr<KeptUpdate> kept;
    up::Bytes bytes;
  };
  support::Result<Downloaded> download(fw::Invoke& call, fw::ResourceId rid) {
    auto channel = fw::Channel::from_arg(call, "onEvent");
    if (!channel) return failed(channel);
    auto options = up::download_options_from_args(call.args(), call.command());
    if (!options) return failed(options);
    auto kept = call.app().resources(call.window_label())->get_as<KeptUpdate>(rid);
    if (!kept) return failed(kept);
    const up::Progress progress =
        up::page_progress([app = call.app(), channel = *channel](const json& message) { channel.send(app, message); });
    auto bytes = up::download((*kept)->update, *options, clients(), progress, &cancel);
    if (!bytes) return failed(bytes);
    return Downloaded{std::move(*kept), std::move(*bytes)};
  }
};

namespace {

std::mutex default_seams_mutex;

Updater::Seams& default_seams() {
  static Updater::Seams seams;
  return seams;
}

}  // namespace

void Updater::set_default_seams(Seams seams) {
  std::lock_guard lock(default_seams_mutex);
  default_seams() = std::move(seams);
}

Updater::Updater() : Updater([] {
  std::lock_guard lock(default_seams_mutex);
  return default_seams();
}()) {}

Updater::Updater(Seams seams) : state_(std::make_shared<State>()) { state_->seams = std::move(seams); }

Updater::~Updater() = default;

void Updater::set_seams(Seams seams) {
  if (seams.program) state_->program = *seams.program;
  state_->seams = std::move(seams);
}

support::Result<void> Updater::start(fw::App& app) {
  const auto& config = app.context().plugin_config;
  const auto entry = config.find("updater");
  auto settings = up::parse_settings(entry != config.end() ? entry->second : json());
  if (!settings) return failed(settings);
  auto version = support::semver::parse(app.context().version);
  if (!version) return failed(version);

  State& s = *state_;
  s.settings = std::move(*settings);
  s.facts = up::BuildFacts{*version,
                           {std::string(up::build_os()), std::string(up::build_arch()),
                            std::string(support::bundle::bundle_type())},
                           app.context().product_name,
                           std::string(up::build::ca_file)};
  s.program = s.seams.program ? *s.seams.program : up::running_program();
  if (auto folder = fw::facilities::paths::base_directory("appConfig", app.context().identifier)) {
    s.installed_record = std::filesystem::path(*folder) / up::kInstalledRecordName;
  }
  return {};
}

void Updater::exit(fw::App& /*app*/) {
  // A real exit stops every transfer. (The save before an installation is not an exit: if the new
  // program cannot be started, this one runs on.)
  state_->cancel.store(true);
}

void Updater::start_check(const fw::App& app) {
  if (!state_->seams.check_at_start || state_->check_started.exchange(true)) return;
  app.runtime().spawn([state = state_, app] {
    up::StartupCheck check;
    check.settings = state->settings;
    check.facts = state->facts;
    check.executable = state->program.executable;
    check.program_args = state->program.program_args;
    check.clients = state->clients();
    check.environment = state->program.environment;
    check.system = &state->system();
    check.pre_exit = state->pre_exit(app);
    check.log = state->seams.log ? state->seams.log : [](std::string_view line) { support::diag_line(line); };
    check.cancel = &state->cancel;
    check.installed_record = state->installed_record;
    up::run_startup_check(check);
  });
}

fw::CommandTable Updater::commands() {
  return {
      fw::runtime_command("check", [state = state_](fw::Invoke& call) -> fw::CommandResult {
        auto options = up::check_options_from_args(call.args());
        if (!options) return failed(options);
        auto updater = state->build(*options);
        if (!updater) return failed(updater);
        auto found = up::check(*updater, state->clients(), &state->cancel);
        if (!found) return failed(found);
        if (!*found) return nullptr;
        const auto table = call.app().resources(call.window_label());
        auto kept = std::make_shared<KeptUpdate>(std::move(**found));
        const fw::ResourceId rid = table->add(kept);
        auto answer = up::check_answer(kept->update, rid);
        if (!answer) (void)table->close(rid);
        return answer;
      }),
      fw::runtime_command("download", [state = state_](fw::Invoke& call, RidArgs a) -> fw::CommandResult {
        auto got = state->download(call, a.rid);
        if (!got) return failed(got);
        return json(call.app().resources(call.window_label())->add(std::make_shared<KeptBytes>(std::move(got->bytes))));
      }),
      fw::runtime_command("install", [state = state_](fw::Invoke& call, InstallArgs a) -> fw::CommandResult {
        const auto table = call.app().resources(call.window_label());
        auto update = table->get_as<KeptUpdate>(a.update_rid);
        if (!update) return failed(update);
        auto bytes = table->get_as<KeptBytes>(a.bytes_rid);
        if (!bytes) return failed(bytes);
        if (auto r = state->install(call.app(), (*update)->update, (*bytes)->bytes); !r) return failed(r);
        return nullptr;  // only a stand-in for the process calls comes back here
      }),
      fw::runtime_command("download_and_install", [state = state_](fw::Invoke& call, RidArgs a) -> fw::CommandResult {
        auto got = state->download(call, a.rid);
        if (!got) return failed(got);
        if (auto r = state->install(call.app(), got->kept->update, got->bytes); !r) return failed(r);
        return nullptr;
      }),
  };
}

}  // namespace velvix
