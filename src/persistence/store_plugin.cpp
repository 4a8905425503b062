#include "src/persistence/store_plugin.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "framework/core/command.hpp"
#include "framework/facilities/path.hpp"

namespace velvix {

namespace ps = velvix::persistence;
using nlohmann::json;

support::Result<ps::StoreFolders> store_folders(std::string_view identifier) {
  namespace paths = fw::facilities::paths;
  auto data = paths::base_directory("appData", identifier);
  if (!data) return std::unexpected(data.error());
  ps::StoreFolders folders{*data, {}};
  for (const char* name : {"appConfig", "appCache"}) {
    if (auto folder = paths::base_directory(name, identifier)) folders.allowed.emplace_back(*folder);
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

// The open ids, across the windows' tables.
struct Store::Open {
  std::mutex mutex;
  std::map<fw::ResourceId, std::weak_ptr<Handle>> handles;
};

// A store as a resource of one window's table.
class Store::Handle final : public fw::Resource {
 public:
  Handle(std::shared_ptr<ps::Store> store, std::weak_ptr<ps::StoreRegistry> registry, std::weak_ptr<Open> open,
         std::weak_ptr<fw::ResourceTable> table)
      : store_(std::move(store)), registry_(std::move(registry)), open_(std::move(open)), table_(std::move(table)) {}

  const std::shared_ptr<ps::Store>& store() const { return store_; }
  const std::weak_ptr<fw::ResourceTable>& table() const { return table_; }
  fw::ResourceId id() const { return id_.load(); }
  void set_id(fw::ResourceId id) { id_.store(id); }

  // The page closed the id, its window went, or a createNew load replaced it.
  void close() override {
    const fw::ResourceId id = id_.load();
    if (auto open = open_.lock()) {
      const std::scoped_lock lock(open->mutex);
      open->handles.erase(id);
    }
    if (auto registry = registry_.lock()) registry->forget(store_->path(), id);
    (void)store_->close();  // a pending auto-save is written now; a failure is as silent as the auto-save's
  }

 private:
  std::shared_ptr<ps::Store> store_;
  std::weak_ptr<ps::StoreRegistry> registry_;
  std::weak_ptr<Open> open_;
  std::weak_ptr<fw::ResourceTable> table_;
  std::atomic<fw::ResourceId> id_{0};
};

Store::Store() : folders_(support::fail("the store is not started")), open_(std::make_shared<Open>()) {
  make_registry(support::fs::system_os());
}

Store::~Store() = default;

void Store::make_registry(support::fs::Os& os) {
  ps::StoreHooks hooks;
  hooks.on_change = [this](const std::filesystem::path& path, const ps::StoreChange& change) { announce(path, change); };
  hooks.timers = [this](std::function<void()> on_expiry) -> std::unique_ptr<ps::Timer> {
    return std::make_unique<AutoSaveTimer>(app_, std::move(on_expiry));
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
  const std::scoped_lock lock(open_->mutex);
  if (auto it = open_->handles.find(rid); it != open_->handles.end()) {
    if (auto handle = it->second.lock()) return handle->store();
  }
  return support::fail(fw::ResourceTable::invalid(rid));
}

support::Result<json> Store::load(fw::Invoke& call) {
  if (!folders_) return std::unexpected(folders_.error());
  const auto is_open = [this](ps::StoreRegistry::Id id) {
    const std::scoped_lock lock(open_->mutex);
    auto it = open_->handles.find(id);
    return it != open_->handles.end() && !it->second.expired();
  };
  const auto table = call.app().resources(call.window_label());
  const auto add = [&](std::shared_ptr<ps::Store> store) {
    auto handle = std::make_shared<Handle>(std::move(store), registry_, open_, table);
    // The table hands out the id; the handle is findable only once it knows it.
    const fw::ResourceId id = table->add(handle);
    handle->set_id(id);
    const std::scoped_lock lock(open_->mutex);
    open_->handles.insert_or_assign(id, handle);
    return id;
  };
  auto loaded = registry_->load(call.args(), *folders_, is_open, add);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->replaced) {
    std::shared_ptr<Handle> old;
    {
      const std::scoped_lock lock(open_->mutex);
      if (auto it = open_->handles.find(*loaded->replaced); it != open_->handles.end()) old = it->second.lock();
    }
    if (old) {
      if (auto old_table = old->table().lock()) (void)old_table->close(old->id());
    }
  }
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
