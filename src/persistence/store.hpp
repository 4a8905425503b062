// The page's key-value store: small JSON documents kept in memory and mirrored in files.
//
// A `Store` is one file's contents (key -> JSON value) with optional defaults and an auto-save
// delay; a `StoreRegistry` keeps one open store per resolved path and implements the `load` and
// `get_store` commands. The caller owns the resource ids: it hands the registry a way to add a
// store to the page's resource table and to test whether an id is still open.
//
// Wiring (one plugin, src/persistence/store_plugin.hpp):
//
//   registry(StoreHooks{.on_change = emit "store://change" {path, resourceId: registry.find(path)
//            or null, key, value, exists} to all windows, .timers = the application's timers})
//   load:      registry.load(path, options, folders, hold_in_callers_table, new_id_held_in_callers_table)
//              -> {id, replaced}; answer id, then close `replaced` (if any) in the resource tables
//   get_store: registry.get_store(path, folders)
//   others:    the call's `rid` in the caller's resource table, then the store registered under it,
//              then the Store member of the command
//   resource closed: registry.release(id, held by another window) -> store; store.close()
//   exit:      registry.save_all()
//
// The page's arguments arrive decoded (support/json_args): `LoadOptions` and `StoreValue` have
// decoders of their own below.
//
// Paths (a safe form of "relative to the data folder, absolute as given"): a relative path is
// resolved inside the data folder and may not climb out of it; an absolute path must lie inside one
// of the application's own folders (data, config, cache); symbolic links in the existing part of
// the path may not lead out of those folders (the rule is support::fs::confine's). See
// `resolve_store_path` for the texts.
//
// File: the contents as one JSON object with two-space indentation, written atomically (file
// 0600, missing folders 0700). Reading accepts any JSON object.
//
// Nesting: no value nested deeper than 512 levels enters a store, so that every store can be read
// back and nothing here recurses deeply (the JSON library's copy, compare and dump are recursive;
// its parser and destructor are not). A page's arguments are measured once, by the bridge, before
// anything is copied, and the store takes what it measured as it is (`StoreValue`); a native
// caller's `set` value, `load`'s defaults and a file's content are measured here, with the same
// rule (support/json_args/json_text), and refused with kTooDeep.
//
// Error texts that reach the page:
//   argument errors        the support/json_args texts ("invalid args `options` for command `load`: ...")
//   unknown format names   "Serialize Function \"{name}\" not found", "Deserialize Function \"{name}\" not found"
//   file system            the OS text, "No such file or directory (os error 2)"
//   JSON reader            its description, "parse error at line 1, column 2: syntax error while parsing ..."
//   a file that is JSON but not an object   "invalid type: sequence, expected a map" (likewise for other kinds)
//   (on `reload` these two, and kTooDeep from a file, come as "Failed to deserialize store. {cause}")
//   a value that cannot be written (invalid UTF-8 from a native caller)  "Failed to serialize store. {cause}"
//   too deep               kTooDeep
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/app.hpp"
#include "support/common/result.hpp"
#include "support/fs/atomic_file.hpp"
#include "support/json_args/json_args.hpp"
#include "support/json_args/json_text.hpp"

namespace velvix::persistence {

inline constexpr std::string_view kTooDeep = support::json_text::too_deep;

// ---- Paths

struct StoreFolders {
  std::filesystem::path data;                  // $XDG_DATA_HOME/ai.korvane.velvix: relative paths live here
  std::vector<std::filesystem::path> allowed;  // further roots for absolute paths (config, cache)
  // The program's own files and folders inside those roots (the window-state file, the web
  // engine's data and cache): no store path is, or lies inside, one of them.
  std::vector<std::filesystem::path> reserved;
};

// The store file for the path the page gave, lexically normalised (it is also the store's
// identity). Refused, naming the path as a JSON string:
//   "invalid store path {path}: no file name"            empty, or ending in "/", "." or ".."
//   "invalid store path {path}: contains a NUL character"
//   "store path {path} leads outside the data folder"    a relative path whose ".." climb out
//   "store path {path} is outside the application's folders"   an absolute path elsewhere
//   "store path {path} leads outside the application's folders through a symbolic link"
//   "store path {path} is reserved for the application's own files"   (also through a symbolic link)
// and the OS text when the existing part of the path cannot be examined (e.g. a symbolic link loop).
support::Result<std::filesystem::path> resolve_store_path(std::string_view given, const StoreFolders& folders);

// ---- Load options

inline constexpr std::chrono::milliseconds kDefaultAutoSaveDelay{100};

struct LoadOptions {
  std::optional<nlohmann::json> defaults;  // an object
  // nullopt: no auto-save; zero: save at once after every change; else the quiet period.
  std::optional<std::chrono::milliseconds> auto_save = kDefaultAutoSaveDelay;
  std::optional<std::string> serialize_fn_name;
  std::optional<std::string> deserialize_fn_name;
  bool create_new = false;
  bool override_defaults = false;
};

// A value a page hands the store (`set`): the bridge has measured it with the page's arguments,
// so it nests at most 511 levels and the store takes it without walking it again.
struct StoreValue {
  nlohmann::json json;
};

// No writing or reading formats are registered: a named one fails with
// "Serialize Function \"{name}\" not found" (checked first) or "Deserialize Function \"{name}\" not found".
support::Result<void> check_formats(const LoadOptions& options);

// ---- Collaborators

// The auto-save wait of a store: an application timer (not yet started) that calls `on_expiry`.
// The store restarts and cancels it under a lock that its expiry takes, which the application's
// timers allow (neither waits for an expiry already running); an expiry that runs anyway after a
// cancel is harmless: the store checks whether a save is pending, and `on_expiry` holds only a weak
// reference to the store.
using TimerFactory = std::function<fw::Timer(std::function<void()> on_expiry)>;

// One change of one key: the new value, or null with exists false when the key was removed.
struct StoreChange {
  std::string key;
  nlohmann::json value;
  bool exists = true;
  friend bool operator==(const StoreChange&, const StoreChange&) = default;
};
// Called while the store's lock is held, in the order of the changes; it must not call back into
// the store that changed.
using ChangeSink = std::function<void(const std::filesystem::path& store_path, const StoreChange& change)>;

struct StoreHooks {
  ChangeSink on_change;                             // may be empty
  TimerFactory timers;                              // may be empty: a positive delay then never fires
  // Runs a save in the background (the application's runtime), so that a change made on the main
  // thread never waits for a disk. Empty: a zero-delay auto-save writes on the changing thread.
  std::function<void(std::function<void()>)> background;
  support::fs::Os* os = &support::fs::system_os();  // file calls (tests inject faults here)
};

// ---- Store

class Store : public std::enable_shared_from_this<Store> {
 public:
  // A store for the resolved `path`: the defaults, then (unless create_new) the file laid over them
  // (override_defaults: the file replaces them). A missing, unreadable or malformed file leaves the
  // defaults. The format names are not looked at (see check_formats).
  static std::shared_ptr<Store> open(std::filesystem::path path, const LoadOptions& options, StoreHooks hooks);
  // Closes the store (errors ignored).
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The value and whether the key exists: {null, false} for a missing key, {null, true} for null.
  std::pair<nlohmann::json, bool> get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;                                // in key order
  std::vector<nlohmann::json> values() const;                           // in key order
  std::vector<std::pair<std::string, nlohmann::json>> entries() const;  // in key order
  std::size_t length() const;
  nlohmann::json contents() const;                                      // a copy, as an object

  // Changes: each announces what it changed, then triggers the auto-save.
  support::Result<void> set(std::string key, nlohmann::json value);  // fails only with kTooDeep
  void set_measured(std::string key, StoreValue value);  // a page's value, measured by the bridge
  bool remove(std::string_view key);  // `delete`: whether the key existed (nothing happens if not)
  void clear();                       // announces the removal of every key
  // Back to the defaults, announcing only real changes: keys the defaults lack are removed, default
  // keys that are missing or differ are set. Without defaults the same as clear().
  void reset();

  // The file read again and laid over the contents (ignore_defaults: replacing them). Announces
  // nothing, triggers no auto-save. A missing or malformed file is an error (the OS text; for a
  // file that is not a JSON object "Failed to deserialize store. " and the cause); the contents are
  // then unchanged.
  support::Result<void> reload(bool ignore_defaults);

  // Cancels a pending auto-save and writes the contents now; on failure the contents are unchanged
  // and the old file intact. Writes happen one at a time and in the order of the snapshots. A
  // closed store writes nothing more (success).
  support::Result<void> save();

  // The store's last write: cancels a pending auto-save and writes what has changed since the last
  // successful write, whatever the auto-save setting. Later writes of this store are skipped, so
  // that a store replacing it at the same path is never overwritten by it. Idempotent.
  support::Result<void> close();

  // The store this one replaces at the same path (a createNew load): it is closed (its last
  // changes written) before this store writes anything, so that writes to one path happen in the
  // order of the changes.
  void follow(std::shared_ptr<Store> predecessor);

 private:
  struct Key {};

 public:
  Store(Key, std::filesystem::path path, const LoadOptions& options, StoreHooks hooks);

 private:
  void announce(StoreChange change);  // with mutex_ held
  void changed();                     // the auto-save trigger, without mutex_ held
  void expired();
  support::Result<void> write();
  support::Result<void> write_locked();  // write_mutex_ held

  const std::filesystem::path path_;
  const StoreHooks hooks_;
  const std::optional<std::chrono::milliseconds> auto_save_;
  const nlohmann::json defaults_;  // an object, or null without defaults

  mutable std::mutex mutex_;  // contents_, changes_, saved_
  nlohmann::json contents_ = nlohmann::json::object();
  std::uint64_t changes_ = 0;  // changes made so far
  std::uint64_t saved_ = 0;    // changes_ as of the last successful write

  std::mutex write_mutex_;  // one write at a time; closed_, predecessor_
  bool closed_ = false;
  std::shared_ptr<Store> predecessor_;

  std::mutex timer_mutex_;  // timer_, pending_
  std::optional<fw::Timer> timer_;  // made on the first change that waits
  bool pending_ = false;
};

// ---- Registry

class StoreRegistry {
 public:
  using Id = std::uint32_t;

  explicit StoreRegistry(StoreHooks hooks);

  struct Loaded {
    Id id;
    std::optional<Id> replaced;  // createNew replaced the store with this id: close it now
    std::shared_ptr<Store> replaced_store;  // that store (already unregistered)
  };
  // The `load` command for the path the page gave: resolves it, checks the format names, then:
  // without createNew, an open store for the path is returned as it is (the options are ignored)
  // when `hold` takes its id for the caller (false: the id was closed behind the registry's back);
  // otherwise a new store is opened and registered under the id `add` gives it, which also holds
  // that id for the caller. `hold` and `add` run under the registry lock, in the same step that
  // finds or registers the store, so that a release() of the id sees the caller's hold; they must
  // not call into the registry. The file is read before that lock is taken. A store of the path
  // that is still closing (forget, release) finishes its last write first, so the new store reads
  // what it wrote; a store replaced by createNew is closed before the new one writes.
  support::Result<Loaded> load(std::string_view path, const LoadOptions& options, const StoreFolders& folders,
                               const std::function<bool(Id)>& hold,
                               const std::function<Id(std::shared_ptr<Store>)>& add);

  // The `get_store` command: the id of the open store for `path` (resolved as for load), if any.
  support::Result<std::optional<Id>> get_store(std::string_view path, const StoreFolders& folders) const;

  // The id registered for a resolved path.
  std::optional<Id> find(const std::filesystem::path& path) const;

  // The store registered under `id`, or nullptr.
  std::shared_ptr<Store> find_store(Id id) const;

  // The resource `id` was closed: the path is unregistered if it is still registered under `id`,
  // and the store returned for the caller to close (it is kept as closing until then).
  std::shared_ptr<Store> forget(const std::filesystem::path& path, Id id);

  // One holder let `id` go: unless `held` (asked under the registry lock, so that a load's hold
  // taken meanwhile counts) says another holder remains, the id is forgotten as by forget() and
  // its store returned for the caller to close; nullptr otherwise, or when `id` is not registered.
  // `held` must not call into the registry.
  std::shared_ptr<Store> release(Id id, const std::function<bool()>& held);

  // Exit: saves every registered store, changed or not, and closes those still closing; failures
  // are ignored.
  void save_all();

  std::vector<std::shared_ptr<Store>> stores() const;

 private:
  struct Entry {
    Id id;
    std::shared_ptr<Store> store;
  };
  std::shared_ptr<Store> forget_locked(std::map<std::filesystem::path, Entry>::iterator it);  // mutex_ held

  const StoreHooks hooks_;
  mutable std::mutex mutex_;  // entries_, closing_; never held for file work
  std::map<std::filesystem::path, Entry> entries_;
  std::map<std::filesystem::path, std::weak_ptr<Store>> closing_;  // forgotten, maybe not yet closed
};

}  // namespace velvix::persistence

namespace support::json_args {

// The `options` argument of `load`. Members: `defaults` (object), `autoSave` (false: none; true:
// 100 ms; a whole number of milliseconds up to 4294967295), `serializeFnName`, `deserializeFnName`
// (strings), `createNew`, `overrideDefaults` (booleans); null counts as absent, other members are
// ignored. The reasons are the json_args ones for the whole argument, e.g.
// "invalid type: string \"x\", expected a boolean",
// "invalid value: integer `-1`, expected a boolean or a number of milliseconds".
template <>
struct Decode<velvix::persistence::LoadOptions> {
  static Result<velvix::persistence::LoadOptions> from(const nlohmann::json& value);
};

// Any JSON value (the bridge has measured its depth).
template <>
struct Decode<velvix::persistence::StoreValue> {
  static Result<velvix::persistence::StoreValue> from(const nlohmann::json& value);
};

}  // namespace support::json_args
