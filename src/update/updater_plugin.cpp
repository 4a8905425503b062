#include "src/update/updater_plugin.hpp"

#include <mutex>
#include <utility>

#include "framework/core/channel.hpp"
#include "framework/core/command.hpp"
#include "framework/core/resources.hpp"
#include "framework/plugins/path.hpp"
#include "support/common/diag.hpp"
#include "src/update/bytes.hpp"
#include "src/update/download.hpp"
#include "src/update/install.hpp"
#include "src/update/page_args.hpp"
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

// The tuple ties the page's argument names to the members.
struct InstallArgs {
  fw::ResourceId update_rid = 0;
  fw::ResourceId bytes_rid = 0;
  static constexpr auto fields =
      std::tuple{fw::arg("updateRid", &InstallArgs::update_rid), fw::arg("bytesRid", &InstallArgs::bytes_rid)};
};

}  // namespace

// settings, facts and program are written during set-up and then read from several threads without
// a lock; just the two flags change later, hence atomics.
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

  // Each check gets a new Updater, so options given for one call do not carry over to the next.
  support::Result<up::Updater> build(const up::CheckOptions& options) const {
    return up::build_updater(settings, facts, options, program.executable, program.program_args);
  }

  // The save before an installed update takes over: the save hooks (window state, stores), run
  // on the main thread while this thread waits.
  std::function<void()> pre_exit(const fw::App& app) {
    // Captures app by value, so the callback does not depend on the caller's reference staying
    // alive.
    return [app] { app.prepare_exit(); };
  }

  // The installer gets a view of the bytes, so the caller has to keep them alive until this
  // returns.
  support::Result<void> install(const fw::App& app, const up::UpdateDescription& update, const up::Bytes& bytes) {
    return up::install(update, bytes.span(), program.environment, system(), pre_exit(app));
  }

  // The download of the update named by `rid` in the calling window, with the page's events.
  struct Downloaded {
    // Holding the pointer keeps the description alive for the installation, even if the page
    // closes its id in the meantime.
    std::shared_ptr<KeptUpdate> kept;
    up::Bytes bytes;
  };
  support::Result<Downloaded> download(fw::Invoke& call, const up::DownloadArgs& a) {
    // Channel and id are resolved before any network traffic, so a bad argument fails without a
    // request.
    SUPPORT_TRY_ASSIGN(const fw::Channel channel, fw::Channel::from_arg(call, "onEvent"));
    SUPPORT_TRY_ASSIGN(auto kept, call.app().resources(call.window_label())->get_as<KeptUpdate>(a.rid));
    const up::Progress progress =
        up::page_progress([app = call.app(), channel](const json& message) { channel.send(app, message); });
    SUPPORT_TRY_ASSIGN(auto bytes, up::download(kept->update, a.options(), clients(), progress, &cancel));
    return Downloaded{std::move(kept), std::move(bytes)};
  }
};

namespace {

std::mutex default_seams_mutex;

// Callers must hold default_seams_mutex. Being a function-local static, the value exists from its
// first use, whatever order other globals are set up in.
Updater::Seams& default_seams() {
  static Updater::Seams seams;
  return seams;
}

}  // namespace

void Updater::set_default_seams(Seams seams) {
  std::lock_guard lock(default_seams_mutex);
  default_seams() = std::move(seams);
}

// The lambda copies the defaults under the lock and releases it before the other constructor runs.
// Later changes to the defaults do not reach this object.
Updater::Updater() : Updater([] {
  std::lock_guard lock(default_seams_mutex);
  return default_seams();
}()) {}

Updater::Updater(Seams seams) : state_(std::make_shared<State>()) { state_->seams = std::move(seams); }

// Drops one reference to State; commands and a running start-up check hold their own.
Updater::~Updater() = default;

void Updater::set_seams(Seams seams) {
  // Has to precede the move, which would empty the value. Copying it here also makes a replacement
  // count when start has already run.
  if (seams.program) state_->program = *seams.program;
  state_->seams = std::move(seams);
}

support::Result<void> Updater::start(fw::App& app) {
  const auto& config = app.context().plugin_config;
  const auto entry = config.find("updater");
  SUPPORT_TRY_ASSIGN(auto settings, up::parse_settings(entry != config.end() ? entry->second : json()));
  SUPPORT_TRY_ASSIGN(const auto version, support::semver::parse(app.context().version));

  State& s = *state_;
  s.settings = std::move(settings);
  s.facts = up::BuildFacts{version,
                           {std::string(up::build_os()), std::string(up::build_arch()),
                            std::string(support::bundle::bundle_type())},
                           app.context().product_name,
                           std::string(up::build::ca_file)};
  s.program = s.seams.program ? *s.seams.program : up::running_program();
  if (auto folder = fw::plugins::paths::base_directory("appConfig", app.context().identifier)) {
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
    check.release_time = up::build::release_time;
    up::run_startup_check(check);
  });
}

fw::CommandTable Updater::commands() {
  return {
      fw::runtime_command("check", [state = state_](fw::Invoke& call, up::CheckArgs a) -> fw::CommandResult {
        SUPPORT_TRY_ASSIGN(const auto updater, state->build(a.options()));
        SUPPORT_TRY_ASSIGN(auto found, up::check(updater, state->clients(), &state->cancel));
        // nullptr becomes JSON null, the page's sign for no update.
        if (!found) return nullptr;
        const auto table = call.app().resources(call.window_label());
        auto kept = std::make_shared<KeptUpdate>(std::move(*found));
        // The update is stored first because the answer contains its id. If the answer cannot be
        // built, the entry is closed again, since the page would never learn the id.
        const fw::ResourceId rid = table->add(kept);
        auto answer = up::check_answer(kept->update, rid);
        if (!answer) (void)table->close(rid);
        return answer;
      }),
      fw::runtime_command("download", [state = state_](fw::Invoke& call, up::DownloadArgs a) -> fw::CommandResult {
        SUPPORT_TRY_ASSIGN(auto got, state->download(call, a));
        // Keeps just the bytes; the update stays under its own id, which install asks for as well.
        return json(call.app().resources(call.window_label())->add(std::make_shared<KeptBytes>(std::move(got.bytes))));
      }),
      fw::runtime_command("install", [state = state_](fw::Invoke& call, InstallArgs a) -> fw::CommandResult {
        const auto table = call.app().resources(call.window_label());
        // Both lookups finish before installation begins, and the local pointers keep update and
        // bytes alive throughout it.
        SUPPORT_TRY_ASSIGN(const auto update, table->get_as<KeptUpdate>(a.update_rid));
        SUPPORT_TRY_ASSIGN(const auto bytes, table->get_as<KeptBytes>(a.bytes_rid));
        SUPPORT_TRY(state->install(call.app(), update->update, bytes->bytes));
        return nullptr;  // only a stand-in for the process calls comes back here
      }),
      fw::runtime_command("download_and_install",
                          [state = state_](fw::Invoke& call, up::DownloadArgs a) -> fw::CommandResult {
                            SUPPORT_TRY_ASSIGN(const auto got, state->download(call, a));
                            // Bytes go straight from the download to the installer without a table
                            // entry, so `got` must live until install returns.
                            SUPPORT_TRY(state->install(call.app(), got.kept->update, got.bytes));
                            return nullptr;
                          }),
  };
}

}  // namespace velvix
