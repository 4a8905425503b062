#include "src/persistence/store_plugin.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "framework/core/command.hpp"
#include "framework/facilities/path.hpp"
#include "src/persistence/window_state_plugin.hpp"

namespace velvix {

namespace ps = velvix::persistence;
using nlohmann::json;

support::Result<ps::StoreFolders> store_folders(std::string_view identifier) {
  namespace paths = fw::facilities::paths;
  auto data = paths::base_directory("appData", identifier);
  if (!data) return std::unexpected(data.error());
  ps::StoreFolders folders{*data, {}, {}};
  for (const char* name : {"appConfig", "appCache"}) {
    if (auto folder = paths::base_directory(name, identifier)) folders.allowed.emplace_back(*folder);
  }
  if (auto file = window_state_file(identifier)) folders.reserved.push_back(*file);
  if (auto engine = paths::engine_directories(identifier)) {
    folders.reserved.emplace_back(engine->data);
    folders.reserved.emplace_back(engine->cache);
  }
  return folders;
}

namespace {

// The store's auto-save wait as a timer of the main loop; the save itself goes to the runtime, so
// the main thread never waits for a disk.
class AutoSaveTimer final : public ps::Timer {
 public:
  AutoSaveTimer(fw::WeakApp app, std::function<void()> on_expiry)
      : app_(std::move(app)), on_expiry_(std::move(on_expiry)) {}
  ~AutoSaveTimer() override { timer_.cancel(); }
  AutoSaveTimer(const AutoSaveTimer&) = delete;
  AutoSaveTimer& operator=(const AutoSaveTimer&) = delete;

  // The store calls these under its own lock, one at a time.
  void restart(std::chrono::milliseconds delay) override {
    if (armed_once_) return timer_.restart(delay);
    auto app = app_.lock();
    if (!app) return;
    armed_once_ = true;
    timer_ = app->run_after(delay, [weak = app_, save = on_expiry_] {
      if (auto a = weak.lock()) a->runtime().spawn(save);
    });
  }
  void cancel() override { timer_.cancel(); }

 private:
  fw::WeakApp app_;
  std::function<void()> on_expiry_;
  fw::Timer timer_;
  bool armed_once_ = false;
};

}  // namespace

// Which windows' resource tables hold each open id. A store closes when the last of them closes
// the id; a window going only lets go of its hold.
struct Store::Holders {
  std::mutex mutex;
  std::map<fw::ResourceId, std::map<std::string, std::weak_ptr<fw::ResourceTable>, std::less<>>> by_id;

  // Window `label` lets go of `id`; whether it was the last holder.
  bool let_go(fw::ResourceId id, std::string_view label) {
    const std::scoped_lock lock(mutex);
    const auto it = by_id.find(id);
    if (it == by_id.end()) return false;
    if (const auto holder = it->second.find(label); holder != it->second.end()) it->second.erase(holder);
    else return false;
    if (!it->second.empty()) return false;
    by_id.erase(it);
    return true;
  }
};

// A store's id in one window's resource table.
class Store::Handle final : public fw::Resource {
 public:
  Handle(std::weak_ptr<Holders> holders, std::weak_ptr<ps::StoreRegistry> registry, fw::WeakApp app,
         fw::ResourceId id, std::string label)
      : holders_(std::move(holders)),
        registry_(std::move(registry)),
        app_(std::move(app)),
        id_(id),
        label_(std::move(label)) {}

  // The page closed the id: when no other window holds it, the store is unregistered and closed.
  void close() override {
    const auto holders = holders_.lock();
    if (!holders || !holders->let_go(id_, label_)) return;
    const auto registry = registry_.lock();
    if (!registry) return;
    const auto store = registry->find_store(id_);
    if (!store) return;
    auto closing = registry->forget(store->path(), id_);
    if (!closing) return;
    // Its last write runs on the runtime (a load of the same path waits for it); failures are as
    // silent as an auto-save's.
    if (auto app = app_.lock()) {
      app->runtime().spawn([closing = std::move(closing)] { (void)closing->close(); });
    } else {
      (void)closing->close();
    }
  }

  // The window has gone (or the program exits): the store stays open for the other windows and the
  // exit save.
  void window_closed() override {
    if (const auto holders = holders_.lock()) (void)holders->let_go(id_, label_);
  }

 private:
  std::weak_ptr<Holders> holders_;
  std::weak_ptr<ps::StoreRegistry> registry_;
  fw::WeakApp app_;
  fw::ResourceId id_;
  std::string label_;
};

Store::Store() : folders_(support::fail("the store is not started")), holders_(std::make_shared<Holders>()) {
  make_registry(support::fs::system_os());
}

Store::~Store() = default;

void Store::make_registry(support::fs::Os& os) {
  ps::StoreHooks hooks;
  hooks.on_change = [this](const std::filesystem::path& path, const ps::StoreChange& change) { announce(path, change); };
  hooks.timers = [this](std::function<void()> on_expiry) -> std::unique_ptr<ps::Timer> {
    return std::make_unique<AutoSaveTimer>(app_, std::move(on_expiry));
  };
  hooks.background = [this](std::function<void()> save) {
    if (auto app = app_.lock()) return app->runtime().spawn(std::move(save));
    save();
  };
  hooks.os = &os;
  registry_ = std::make_shared<ps::StoreRegistry>(std::move(hooks));
}

void Store::set_os(support::fs::Os& os) { make_registry(os); }

support::Result<void> Store::start(fw::App& app) {
  app_ = fw::WeakApp(app);
  folders_ = store_folders(app.context().identifier);
  return {};
}

void Store::save(fw::App& /*app*/) { registry_->save_all(); }
void Store::exit(fw::App& app) { save(app); }

void Store::announce(const std::filesystem::path& path, const ps::StoreChange& change) const {
  auto app = app_.lock();
  if (!app) return;
  const auto id = registry_->find(path);
  app->emit("store://change", json{{"path", path.string()},
                                   {"resourceId", id ? json(*id) : json()},
                                   {"key", change.key},
                                   {"value", change.value},
                                   {"exists", change.exists}});
}

support::Result<std::shared_ptr<ps::Store>> Store::find(fw::ResourceId rid) const {
  if (auto store = registry_->find_store(rid)) return store;
  return support::fail(fw::ResourceTable::invalid(rid));
}

support::Result<json> Store::load(fw::Invoke& call) {
  if (!folders_) return std::unexpected(folders_.error());
  // An id is open for as long as its store is registered.
  const auto is_open = [](ps::StoreRegistry::Id) { return true; };
  const auto add = [](const std::shared_ptr<ps::Store>&) { return fw::ResourceTable::new_id(); };
  auto loaded = registry_->load(call.args(), *folders_, is_open, add);
  if (!loaded) return std::unexpected(loaded.error());

  // The calling window holds the id from now on (unless it has gone meanwhile: then nothing is
  // kept for it); a replaced id leaves every window that held it.
  const std::string label = call.window_label();
  const auto table = call.app().resources(label);
  std::vector<std::shared_ptr<fw::ResourceTable>> replaced_in;
  bool newly_held = false;
  {
    const std::scoped_lock lock(holders_->mutex);
    if (loaded->replaced) {
      if (auto it = holders_->by_id.find(*loaded->replaced); it != holders_->by_id.end()) {
        for (const auto& [holder, weak] : it->second) {
          if (auto t = weak.lock()) replaced_in.push_back(std::move(t));
        }
        holders_->by_id.erase(it);
      }
    }
    if (!table->closed()) newly_held = holders_->by_id[loaded->id].emplace(label, table).second;
  }
  for (const auto& t : replaced_in) (void)t->take(*loaded->replaced);
  // The replaced store's last changes are written before the answer (this runs on the runtime).
  if (loaded->replaced_store) (void)loaded->replaced_store->close();
  if (newly_held) table->add_as(loaded->id, std::make_shared<Handle>(holders_, registry_, app_, loaded->id, label));
  return json(loaded->id);
}

namespace {

struct RidArgs {
  fw::ResourceId rid = 0;
  static constexpr auto fields = std::tuple{fw::arg("rid", &RidArgs::rid)};
};

// The commands that only touch the store in memory answer on the main thread, where the call
// arrives (a hop to the runtime and back would cost more than the command); the ones that read or
// write the file run on the runtime, so no file work ever holds up a window.
constexpr const char* memory_commands[] = {"get", "set", "has", "delete", "clear", "reset", "keys", "values",
                                           "entries", "length"};
constexpr const char* file_commands[] = {"reload", "save"};

}  // namespace

fw::CommandTable Store::commands() {
  fw::CommandTable table{
      fw::runtime_command("load", [this](fw::Invoke& call) -> fw::CommandResult { return load(call); }),
      fw::runtime_command("get_store", [this](fw::Invoke& call) -> fw::CommandResult {
        if (!folders_) return std::unexpected(folders_.error());
        return registry_->get_store(call.args(), *folders_);
      }),
  };
  const auto on_store = [this](fw::Invoke& call, RidArgs a) -> fw::CommandResult {
    auto store = find(a.rid);
    if (!store) return std::unexpected(store.error());
    // Every name in the lists is one of the store's commands.
    return run_store_command(**store, call.command(), call.args())
        .value_or(support::fail("Command " + call.command() + " not found"));
  };
  for (const char* name : memory_commands) table.push_back(fw::command(name, on_store));
  for (const char* name : file_commands) table.push_back(fw::runtime_command(name, on_store));
  return table;
}

}  // namespace velvix
