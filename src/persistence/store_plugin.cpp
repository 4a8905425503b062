#include "src/persistence/store_plugin.hpp"

#include <algorithm>
#include <string>

#include "framework/core/command.hpp"
#include "framework/plugins/path.hpp"
#include "src/persistence/window_state_plugin.hpp"
#include "src/update/startup_check.hpp"

namespace velvix {

namespace ps = velvix::persistence;
using nlohmann::json;

support::Result<ps::StoreFolders> store_folders(std::string_view identifier) {
  namespace paths = fw::plugins::paths;
  SUPPORT_TRY_ASSIGN(const std::string data, paths::base_directory("appData", identifier));
  ps::StoreFolders folders{data, {}, {}};
  for (const char* name : {"appConfig", "appCache"}) {
    if (auto folder = paths::base_directory(name, identifier)) folders.allowed.emplace_back(*folder);
  }
  if (auto file = window_state_file(identifier)) folders.reserved.push_back(*file);
  if (auto config = paths::base_directory("appConfig", identifier)) {
    folders.reserved.push_back(std::filesystem::path(*config) / update::kInstalledRecordName);
  }
  if (auto engine = paths::engine_directories(identifier)) {
    folders.reserved.emplace_back(engine->data);
    folders.reserved.emplace_back(engine->cache);
  }
  return folders;
}

namespace {

// Whether a window other than the one that just let `id` go still holds it in its resource table.
bool held_by_a_window(const fw::App& app, fw::ResourceId id) {
  return std::ranges::any_of(app.window_labels(),
                             [&](const std::string& label) { return app.resources(label)->get(id).has_value(); });
}

}  // namespace

// A store's id in one window's resource table. Every window holding the id has a handle of its own;
// which windows hold it, their tables tell.
class StorePlugin::Handle final : public fw::Resource {
 public:
  Handle(std::weak_ptr<ps::StoreRegistry> registry, fw::WeakApp app, fw::ResourceId id)
      : registry_(std::move(registry)), app_(std::move(app)), id_(id) {}

  // The page closed the id: when no other window holds it, the store is unregistered and closed.
  // The other windows are asked under the registry's lock, where a load takes its hold.
  void close() override {
    const auto registry = registry_.lock();
    if (!registry) return;
    const auto app = app_.lock();
    auto closing = registry->release(id_, [&] { return app && held_by_a_window(*app, id_); });
    if (!closing) return;
    // Its last write runs on the runtime (a load of the same path waits for it); failures are as
    // silent as an auto-save's.
    if (app) {
      app->runtime().spawn([closing = std::move(closing)] { (void)closing->close(); });
    } else {
      (void)closing->close();
    }
  }

  // The window has gone (or the program exits): the store stays open for the other windows and the
  // exit save.
  void window_closed() override {}

 private:
  std::weak_ptr<ps::StoreRegistry> registry_;
  fw::WeakApp app_;
  fw::ResourceId id_;
};

StorePlugin::StorePlugin() : folders_(support::fail("the store is not started")) {
  make_registry(support::fs::system_os());
}

StorePlugin::~StorePlugin() = default;

void StorePlugin::make_registry(support::fs::Os& os) {
  ps::StoreHooks hooks;
  hooks.on_change = [this](const std::filesystem::path& path, const ps::StoreChange& change) { announce(path, change); };
  // The auto-save wait runs on the main loop; the save itself goes to the runtime, so the main
  // thread never waits for a disk.
  hooks.timers = [this](std::function<void()> on_expiry) -> fw::Timer {
    const auto app = app_.lock();
    if (!app) return {};
    return app->timer([weak = app_, save = std::move(on_expiry)] {
      if (auto a = weak.lock()) a->runtime().spawn(save);
    });
  };
  hooks.background = [this](std::function<void()> save) {
    if (auto app = app_.lock()) return app->runtime().spawn(std::move(save));
    save();
  };
  hooks.os = &os;
  registry_ = std::make_shared<ps::StoreRegistry>(std::move(hooks));
}

void StorePlugin::set_os(support::fs::Os& os) { make_registry(os); }

support::Result<void> StorePlugin::start(fw::App& app) {
  app_ = fw::WeakApp(app);
  folders_ = store_folders(app.context().identifier);
  return {};
}

void StorePlugin::save(fw::App& /*app*/) { registry_->save_all(); }
void StorePlugin::exit(fw::App& app) { save(app); }

void StorePlugin::announce(const std::filesystem::path& path, const ps::StoreChange& change) const {
  auto app = app_.lock();
  if (!app) return;
  const auto id = registry_->find(path);
  app->emit("store://change", json{{"path", path.string()},
                                   {"resourceId", id ? json(*id) : json()},
                                   {"key", change.key},
                                   {"value", change.value},
                                   {"exists", change.exists}});
}

// Only an id the calling window holds: one it has closed is invalid for it, whoever else holds it.
support::Result<std::shared_ptr<ps::Store>> StorePlugin::find(const fw::Invoke& call, fw::ResourceId rid) const {
  SUPPORT_TRY(call.app().resources(call.window_label())->get_as<Handle>(rid));
  if (auto store = registry_->find_store(rid)) return store;
  return support::fail(fw::ResourceTable::invalid(rid));
}

// ---- Commands

namespace {

struct LoadArgs {
  std::string path;
  std::optional<ps::LoadOptions> options;
  static constexpr auto fields = std::tuple{fw::arg("path", &LoadArgs::path), fw::arg("options", &LoadArgs::options)};
};

struct PathArgs {
  std::string path;
  static constexpr auto fields = std::tuple{fw::arg("path", &PathArgs::path)};
};

struct RidArgs {
  fw::ResourceId rid = 0;
  static constexpr auto fields = std::tuple{fw::arg("rid", &RidArgs::rid)};
};

struct KeyArgs {
  fw::ResourceId rid = 0;
  std::string key;
  static constexpr auto fields = std::tuple{fw::arg("rid", &KeyArgs::rid), fw::arg("key", &KeyArgs::key)};
};

struct SetArgs {
  fw::ResourceId rid = 0;
  std::string key;
  ps::StoreValue value;
  static constexpr auto fields =
      std::tuple{fw::arg("rid", &SetArgs::rid), fw::arg("key", &SetArgs::key), fw::arg("value", &SetArgs::value)};
};

struct ReloadArgs {
  fw::ResourceId rid = 0;
  std::optional<bool> ignore_defaults;
  static constexpr auto fields =
      std::tuple{fw::arg("rid", &ReloadArgs::rid), fw::arg("ignoreDefaults", &ReloadArgs::ignore_defaults)};
};

fw::CommandResult done(const support::Result<void>& r) {
  SUPPORT_TRY(r);
  return nullptr;
}

// The argument struct of a step `(ps::Store&, Args) -> CommandResult`.
template <class F>
struct step_args : step_args<decltype(&F::operator())> {};
template <class C, class R, class A>
struct step_args<R (C::*)(ps::Store&, A) const> {
  using type = std::remove_cvref_t<A>;
};

}  // namespace

support::Result<json> StorePlugin::load(fw::Invoke& call, std::string_view path, const ps::LoadOptions& options) {
  SUPPORT_TRY(folders_);
  const fw::App& app = call.app();
  // The calling window holds the id from the step that finds or registers the store (a window that
  // has gone meanwhile keeps nothing). An id is open for as long as its store is registered; one
  // the window holds already stays as it is.
  const auto table = app.resources(call.window_label());
  const auto hold = [&](fw::ResourceId id) {
    (void)table->add_as(id, std::make_shared<Handle>(registry_, app_, id));
    return true;
  };
  const auto add = [&](const std::shared_ptr<ps::Store>&) {
    const fw::ResourceId id = fw::ResourceTable::new_id();
    hold(id);
    return id;
  };
  SUPPORT_TRY_ASSIGN(const auto loaded, registry_->load(path, options, *folders_, hold, add));

  // A replaced id leaves every window that held it; the replaced store's last changes are written
  // before the answer (this runs on the runtime).
  if (loaded.replaced) {
    for (const std::string& label : app.window_labels()) (void)app.resources(label)->take(*loaded.replaced);
  }
  if (loaded.replaced_store) (void)loaded.replaced_store->close();
  return json(loaded.id);
}

// The commands that only touch the store in memory answer on the main thread, where the call
// arrives (a hop to the runtime and back would cost more than the command); the ones that read or
// write the file run on the runtime, so no file work ever holds up a window.
fw::CommandTable StorePlugin::commands() {
  // A command on the store registered under the call's `rid`.
  const auto on_store = [this]<class Step>(Step step) {
    return [this, step](fw::Invoke& call, typename step_args<Step>::type a) -> fw::CommandResult {
      SUPPORT_TRY_ASSIGN(const auto store, find(call, a.rid));
      return step(*store, std::move(a));
    };
  };
  return {
      fw::runtime_command("load", [this](fw::Invoke& call, LoadArgs a) {
        return load(call, a.path, a.options.value_or(ps::LoadOptions{}));
      }),
      fw::runtime_command("get_store", [this](fw::Invoke&, PathArgs a) -> fw::CommandResult {
        SUPPORT_TRY(folders_);
        SUPPORT_TRY_ASSIGN(const auto id, registry_->get_store(a.path, *folders_));
        return id ? json(*id) : json();
      }),
      fw::command("get", on_store([](ps::Store& s, KeyArgs a) -> fw::CommandResult {
        auto [value, exists] = s.get(a.key);
        return json::array({std::move(value), exists});
      })),
      fw::command("set", on_store([](ps::Store& s, SetArgs a) -> fw::CommandResult {
        s.set_measured(std::move(a.key), std::move(a.value));
        return nullptr;
      })),
      fw::command("has", on_store([](ps::Store& s, KeyArgs a) -> fw::CommandResult { return s.has(a.key); })),
      fw::command("delete", on_store([](ps::Store& s, KeyArgs a) -> fw::CommandResult { return s.remove(a.key); })),
      fw::command("clear", on_store([](ps::Store& s, RidArgs) -> fw::CommandResult {
        s.clear();
        return nullptr;
      })),
      fw::command("reset", on_store([](ps::Store& s, RidArgs) -> fw::CommandResult {
        s.reset();
        return nullptr;
      })),
      fw::command("keys", on_store([](ps::Store& s, RidArgs) -> fw::CommandResult { return s.keys(); })),
      fw::command("values", on_store([](ps::Store& s, RidArgs) -> fw::CommandResult { return s.values(); })),
      fw::command("entries", on_store([](ps::Store& s, RidArgs) -> fw::CommandResult {
        json out = json::array();
        for (auto& [key, value] : s.entries()) out.push_back(json::array({std::move(key), std::move(value)}));
        return out;
      })),
      fw::command("length", on_store([](ps::Store& s, RidArgs) -> fw::CommandResult { return s.length(); })),
      fw::runtime_command("reload", on_store([](ps::Store& s, ReloadArgs a) {
        return done(s.reload(a.ignore_defaults.value_or(false)));
      })),
      fw::runtime_command("save", on_store([](ps::Store& s, RidArgs) { return done(s.save()); })),
  };
}

}  // namespace velvix
