// The key-value store plugin ("plugin:store|…"): small JSON documents a page keeps in files of the
// user's profile, read back in later sessions, with every change announced to all windows.
//
// Commands: `load {path, options?}` -> resource id, `get_store {path}` -> id or null, and on a
// store `{rid, …}`: get, set, has, delete, clear, reset, keys, values, entries, length, reload, save
// (see src/persistence/store.hpp for the arguments, results and texts). Those that read or write a
// file (load, get_store, reload, save) run on the application's runtime; the others only touch
// memory and answer on the main thread. An unknown or closed id is refused with "resource id {rid} is invalid".
//
// Files: relative paths live in $XDG_DATA_HOME/<identifier>; an absolute path must lie inside the
// application's data, configuration or cache folder (the folders plugin:path|resolve_directory
// hands the page as appData, appConfig, appCache), and never be the window-state file or inside
// the web engine's folders there.
//
// Resources: a store's id is its one id for every window: a page in another window that loads the
// same path gets the same id (and the id enters that window's resource table too), every window
// holding it may use it, and the change events name it. A window that has closed the id (or never
// loaded the path) gets "resource id {rid} is invalid" for it. A store stays open until the last
// window holding its id in its resource table closes it (plugin:resources|close), a load with
// createNew replaces it, or the program exits; a window going only lets go of its hold. Closing
// writes what changed since the last save (whatever autoSave says), on the runtime.
//
// Events: "store://change" to every window, {path, resourceId (or null once the path is no longer
// registered), key, value (null when removed), exists}, in the order of the changes.
//
// Auto-save: one restartable timer per store on the main loop; when it expires the save runs on
// the runtime (autoSave 0: straight on the runtime). Exit: every registered store is saved,
// changed or not; failures are silent.
#pragma once

#include <memory>
#include <string_view>

#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"
#include "src/persistence/store.hpp"
#include "support/fs/atomic_file.hpp"

namespace velvix {

// The folders for `identifier`: data $XDG_DATA_HOME/<id>, and also config and cache of <id>
// for absolute paths; reserved: the window-state file and the web engine's folders. The error:
// "the home directory is unknown".
support::Result<persistence::StoreFolders> store_folders(std::string_view identifier);

class StorePlugin final : public fw::Plugin {
 public:
  StorePlugin();
  ~StorePlugin() override;

  std::string_view name() const override { return "store"; }
  support::Result<void> start(fw::App& app) override;
  void save(fw::App& app) override;
  void exit(fw::App& app) override;
  fw::CommandTable commands() override;

  // The file calls stores make from now on (tests count writes or inject faults here). Call it
  // before the first load: stores already open are dropped.
  void set_os(support::fs::Os& os);

  persistence::StoreRegistry& registry() { return *registry_; }

 private:
  class Handle;

  support::Result<nlohmann::json> load(fw::Invoke& call, std::string_view path, const persistence::LoadOptions& options);
  support::Result<std::shared_ptr<persistence::Store>> find(const fw::Invoke& call, fw::ResourceId rid) const;
  void announce(const std::filesystem::path& path, const persistence::StoreChange& change) const;
  void make_registry(support::fs::Os& os);

  fw::WeakApp app_;
  support::Result<persistence::StoreFolders> folders_;
  std::shared_ptr<persistence::StoreRegistry> registry_;
};

}  // namespace velvix
