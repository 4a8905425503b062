/*
 * Keeps JSON key-value documents in memory, writes them to files, and shares one open store per
 * resolved path. A load resolves the path and reads the file before it takes the registry lock,
 * then registers the result in a second pass. Changes alter the contents and announce themselves
 * under the store's lock, then trigger the auto-save after releasing it. Writes run under a
 * separate write lock, and a counter of changes tells a closing store whether anything is unsaved.
 * Change events may take the registry lock while a store's lock is held, so the registry must not
 * take a store's contents lock under its own.
 */
#include "src/persistence/store.hpp"

#include <algorithm>
#include <system_error>

#include "support/fs/confine.hpp"
#include "support/json_args/json_args.hpp"

namespace velvix::persistence {

namespace ja = support::json_args;
using nlohmann::json;
using support::fail;
using support::Result;

namespace {

// The library's exception text without its "[json.exception.parse_error.101] " prefix.
std::string reader_text(const json::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    // `end` is the position of "]", so adding 2 drops the bracket and the space after it. A text
    // without the closing mark is returned whole.
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// A path as the page gave it, as a JSON string literal.
std::string quoted(std::string_view given) {
  std::string text = ja::describe(json(std::string(given)));  // "string \"...\""
  // Drops the 7 characters of the leading word: `string "notes.json"` becomes `"notes.json"`, with
  // the escapes describe() made left in place.
  return text.substr(std::string_view("string ").size());
}


// The depth test for what the bridge has not measured: native `set` values, load's defaults and
// file contents.
bool too_deep(const json& value) { return support::json_text::depth_beyond(value) > 0; }

// A file's text as the store's object; errors are the JSON reader's text, kTooDeep or "invalid type".
Result<json> parse_store_text(const std::string& text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return fail(reader_text(e));
  }
  // Depth is tested before kind, so an array nested too deeply reports kTooDeep and not "invalid
  // type".
  if (too_deep(value)) return fail(std::string(kTooDeep));
  if (!value.is_object()) return fail(ja::invalid_type(value, "a map"));
  return value;
}

// The file's object; errors are the OS text or, for content that is not a store, `prefix` and
// the cause.
Result<json> read_store_file(const std::filesystem::path& path, support::fs::Os& os, std::string_view prefix = {}) {
  SUPPORT_TRY_ASSIGN(const std::string text, support::fs::read_file(path, os));
  auto value = parse_store_text(text);
  if (!value) return fail(std::string(prefix) + value.error().text);
  return value;
}


// Completes both autoSave errors in the decoder at the end, which reaches this name through a
// using-declaration.
constexpr std::string_view kAutoSaveExpected = "a boolean or a number of milliseconds";

}  // namespace

// support::fs::confine makes the decision; this turns its refusal into the page's text. Only
// `unexaminable` leaves the switch, because its message is the OS text and does not name the path.
Result<std::filesystem::path> resolve_store_path(std::string_view given, const StoreFolders& folders) {
  auto path = support::fs::confine(given, {folders.data, folders.allowed, folders.reserved});
  if (path) return std::move(*path);
  using support::fs::Refusal;
  const std::string named = quoted(given);
  switch (path.error().reason) {
    case Refusal::nul: return fail("invalid store path " + named + ": contains a NUL character");
    case Refusal::no_file_name: return fail("invalid store path " + named + ": no file name");
    case Refusal::climbs_out: return fail("store path " + named + " leads outside the data folder");
    case Refusal::outside: return fail("store path " + named + " is outside the application's folders");
    case Refusal::through_link:
      return fail("store path " + named + " leads outside the application's folders through a symbolic link");
    case Refusal::reserved: return fail("store path " + named + " is reserved for the application's own files");
    case Refusal::unexaminable: break;
  }
  return fail(std::move(path.error().os_text));
}

Result<void> check_formats(const LoadOptions& options) {
  if (options.serialize_fn_name) return fail("Serialize Function \"" + *options.serialize_fn_name + "\" not found");
  if (options.deserialize_fn_name) return fail("Deserialize Function \"" + *options.deserialize_fn_name + "\" not found");
  return {};
}

// ---- Store

Store::Store(Key, std::filesystem::path path, const LoadOptions& options, StoreHooks hooks)
    : path_(std::move(path)),
      hooks_(std::move(hooks)),
      auto_save_(options.auto_save),
      defaults_(options.defaults ? *options.defaults : json()) {}

// Opening announces nothing and leaves changes_ equal to saved_ at 0, so a store that is opened
// and closed without a change does not write its file. It must be owned by a shared_ptr, since the
// auto-save callbacks take weak_from_this().
std::shared_ptr<Store> Store::open(std::filesystem::path path, const LoadOptions& options, StoreHooks hooks) {
  auto store = std::make_shared<Store>(Key{}, std::move(path), options, std::move(hooks));
  if (store->defaults_.is_object()) store->contents_ = store->defaults_;
  if (!options.create_new) {
    if (auto file = read_store_file(store->path_, *store->hooks_.os)) {
      if (options.override_defaults) {
        store->contents_ = std::move(*file);
      } else {
        // The merge is by top-level key: defaults {a:1, b:2} under a file {b:3} give {a:1, b:3},
        // while override_defaults gives {b:3}. A nested object from the file replaces the default
        // one whole.
        for (auto& [key, value] : file->items()) store->contents_[key] = std::move(value);
      }
    }
  }
  return store;
}

// By now the weak references in queued auto-save callbacks can no longer be locked, so this close
// is what writes changes still waiting for them.
Store::~Store() { (void)close(); }

// The registry calls this before the new store is registered, so the predecessor is in place
// before a page's change can cause a write. The pointer also keeps the old store alive until its
// last write.
void Store::follow(std::shared_ptr<Store> predecessor) {
  const std::scoped_lock writing(write_mutex_);
  predecessor_ = std::move(predecessor);
}

std::pair<json, bool> Store::get(std::string_view key) const {
  const std::scoped_lock lock(mutex_);
  const auto it = contents_.find(key);
  if (it == contents_.end()) return {json(), false};
  return {*it, true};
}

bool Store::has(std::string_view key) const {
  const std::scoped_lock lock(mutex_);
  return contents_.contains(key);
}

std::vector<std::string> Store::keys() const {
  const std::scoped_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(contents_.size());
  for (const auto& [key, value] : contents_.items()) out.push_back(key);
  return out;
}

std::vector<json> Store::values() const {
  const std::scoped_lock lock(mutex_);
  return {contents_.begin(), contents_.end()};
}

// Takes keys and values under one lock, so the pairs belong to one moment; separate calls to
// keys() and values() may have a change between them.
std::vector<std::pair<std::string, json>> Store::entries() const {
  const std::scoped_lock lock(mutex_);
  std::vector<std::pair<std::string, json>> out;
  out.reserve(contents_.size());
  for (const auto& [key, value] : contents_.items()) out.emplace_back(key, value);
  return out;
}

std::size_t Store::length() const {
  const std::scoped_lock lock(mutex_);
  return contents_.size();
}

json Store::contents() const {
  const std::scoped_lock lock(mutex_);
  return contents_;
}

// mutex_ is not recursive, so a hook that called even get() on this store would deadlock.
void Store::announce(StoreChange change) {
  if (hooks_.on_change) hooks_.on_change(path_, change);
}

Result<void> Store::set(std::string key, json value) {
  if (too_deep(value)) return fail(std::string(kTooDeep));
  set_measured(std::move(key), StoreValue{std::move(value)});
  return {};
}

// Setting a value equal to the old one still counts as a change, is announced and triggers the
// auto-save.
void Store::set_measured(std::string key, StoreValue value) {
  {
    const std::scoped_lock lock(mutex_);
    json& slot = contents_[key];
    slot = std::move(value.json);
    ++changes_;
    // The key is moved only here, after contents_[key] has used it; `slot` is copied into the
    // event.
    announce({std::move(key), slot, true});
  }
  // Must run after the lock above is released: with a zero delay and no background runner it
  // writes on this thread, and write_locked() takes mutex_ again.
  changed();
}

bool Store::remove(std::string_view key) {
  {
    const std::scoped_lock lock(mutex_);
    const auto it = contents_.find(key);
    if (it == contents_.end()) return false;
    contents_.erase(it);
    ++changes_;
    announce({std::string(key), json(), false});
  }
  changed();
  return true;
}

void Store::clear() {
  {
    const std::scoped_lock lock(mutex_);
    // The old contents are swapped out first, so the removals are announced from a separate
    // object. Clearing an empty store announces nothing but still counts as a change.
    json removed = std::exchange(contents_, json::object());
    ++changes_;
    for (const auto& [key, value] : removed.items()) announce({key, json(), false});
  }
  changed();
}

// With defaults {a:1, b:2} and contents {a:1, b:5, c:9}, the removal of c is announced first, then
// b set to 2; a stays silent. The auto-save is triggered even when nothing differed.
void Store::reset() {
  {
    const std::scoped_lock lock(mutex_);
    static const json kNone = json::object();
    const json& defaults = defaults_.is_object() ? defaults_ : kNone;
    ++changes_;
    for (auto it = contents_.begin(); it != contents_.end();) {
      if (defaults.contains(it.key())) {
        ++it;
        continue;
      }
      // Copied before the erase, which destroys the key the iterator refers to.
      std::string key = it.key();
      it = contents_.erase(it);
      announce({std::move(key), json(), false});
    }
    for (const auto& [key, value] : defaults.items()) {
      const auto it = contents_.find(key);
      if (it != contents_.end() && *it == value) continue;
      contents_[key] = value;
      announce({key, value, true});
    }
  }
  changed();
}

Result<void> Store::reload(bool ignore_defaults) {
  // Reading before taking the lock keeps readers from waiting for the disk and leaves the contents
  // untouched on failure.
  SUPPORT_TRY_ASSIGN(json file, read_store_file(path_, *hooks_.os, "Failed to deserialize store. "));
  const std::scoped_lock lock(mutex_);
  if (ignore_defaults) {
    contents_ = std::move(file);
  } else {
    // Keys that exist only in memory survive: contents {a:1} and file {b:2} give {a:1, b:2}, or
    // {b:2} when replacing. changes_ is not raised, so a reload by itself gives close() nothing to
    // write.
    for (auto& [key, value] : file.items()) contents_[key] = std::move(value);
  }
  return {};
}

// Picks one of three routes: a zero delay writes here or through the background runner, and a
// positive delay waits for the timer. Without a timer factory the change stays in memory until
// save() or close().
void Store::changed() {
  if (!auto_save_) return;
  if (auto_save_->count() == 0) {
    if (!hooks_.background) {
      (void)write();
      return;
    }
    {
      const std::scoped_lock lock(timer_mutex_);
      // Set before the task is handed over, because the task may run at once and would skip its
      // write if it found nothing pending.
      pending_ = true;
    }
    // One write after a burst is enough: the writes that find nothing pending skip.
    hooks_.background([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->expired();
    });
    return;
  }
  const std::scoped_lock lock(timer_mutex_);
  if (!timer_) {
    if (!hooks_.timers) return;
    timer_ = hooks_.timers([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->expired();
    });
  }
  pending_ = true;
  // Each change starts the wait afresh: with a 100 ms delay, changes at 0, 60 and 120 ms lead to
  // one write at about 220 ms.
  timer_->restart(*auto_save_);
}

void Store::expired() {
  {
    const std::scoped_lock lock(timer_mutex_);
    if (!pending_) return;
    // Cleared before the write, so a change made during the write sets it again and gets a write
    // of its own. The lock is released first, so that change does not wait for the disk.
    pending_ = false;
  }
  (void)write();
}

// Writes even when nothing has changed since the last write, unlike close().
Result<void> Store::save() {
  {
    const std::scoped_lock lock(timer_mutex_);
    pending_ = false;
    if (timer_) timer_->cancel();
  }
  return write();
}

Result<void> Store::close() {
  {
    const std::scoped_lock lock(timer_mutex_);
    if (timer_) timer_->cancel();
    pending_ = false;
  }
  const std::scoped_lock writing(write_mutex_);
  // Set before the last write and under write_mutex_, so a write() waiting for that lock finds the
  // store closed and skips. A second close() returns success at once, whatever the first one
  // returned.
  if (std::exchange(closed_, true)) return {};
  bool unsaved = false;
  {
    const std::scoped_lock lock(mutex_);
    unsaved = changes_ != saved_;
  }
  if (unsaved) return write_locked();
  // Nothing of its own to write, but the predecessor may still have changes. The other path closes
  // it inside write_locked().
  if (auto before = std::exchange(predecessor_, nullptr)) (void)before->close();
  return {};
}

Result<void> Store::write() {
  const std::scoped_lock writing(write_mutex_);
  // Tested under the same lock that covers the write, so no write can slip in after close().
  if (closed_) return {};
  return write_locked();
}

Result<void> Store::write_locked() {
  // The store this one replaced writes its last changes first.
  if (auto before = std::exchange(predecessor_, nullptr)) (void)before->close();
  std::string text;
  std::uint64_t version = 0;
  {
    const std::scoped_lock lock(mutex_);
    try {
      // dump() throws on strings that are not valid UTF-8; the file has not been touched at that
      // point.
      text = contents_.dump(2);
    } catch (const json::exception& e) {
      return fail("Failed to serialize store. " + reader_text(e));
    }
    // Taken under the same lock as the text, so the number matches the snapshot. If a set raises
    // changes_ from 7 to 8 during the file write, saved_ becomes 7 and close() still sees a change
    // to write. A failed write leaves saved_ behind in the same way.
    version = changes_;
  }
  auto written = support::fs::write_file(path_, text, {.file_mode = 0600, .folder_mode = 0700}, *hooks_.os);
  if (written) {
    const std::scoped_lock lock(mutex_);
    saved_ = std::max(saved_, version);
  }
  return written;
}

// ---- Registry

StoreRegistry::StoreRegistry(StoreHooks hooks) : hooks_(std::move(hooks)) {}

// Usually takes two passes: the first finds no usable entry and opens the store outside the lock,
// the second registers it. If another load registered the path in between and `hold` accepts its
// id, that store is returned and the freshly opened one is dropped, with no change to write.
Result<StoreRegistry::Loaded> StoreRegistry::load(std::string_view given, const LoadOptions& options,
                                                  const StoreFolders& folders, const std::function<bool(Id)>& hold,
                                                  const std::function<Id(std::shared_ptr<Store>)>& add) {
  SUPPORT_TRY_ASSIGN(const std::filesystem::path path, resolve_store_path(given, folders));
  SUPPORT_TRY(check_formats(options));
  // Tested before Store::open copies the defaults, since the JSON library copies recursively.
  if (options.defaults && too_deep(*options.defaults)) return fail(std::string(kTooDeep));

  // No file work under the registry lock (every change event and every command takes it): the file
  // is read before it, and what was read is registered only if the path is still free then. Both
  // stores are released after the lock: closing a store may write.
  std::shared_ptr<Store> opened;
  std::shared_ptr<Store> dropped;
  for (;;) {
    std::shared_ptr<Store> closing;
    {
      const std::scoped_lock lock(mutex_);
      const auto it = entries_.find(path);
      // When `hold` refuses the id, the stale entry stays for now and is replaced below, once a
      // new store has been opened.
      if (it != entries_.end() && !options.create_new && hold(it->second.id)) {
        return Loaded{it->second.id, std::nullopt, nullptr};
      }
      if (const auto c = closing_.find(path); c != closing_.end()) {
        closing = c->second.lock();
        // Erased even if the store is already gone. In that case this pass registers nothing and
        // the file is read again below, because the store may have written it after `opened` was
        // read.
        closing_.erase(c);
      } else if (opened) {
        std::optional<Id> replaced;
        if (it != entries_.end()) {
          if (options.create_new) replaced = it->second.id;
          dropped = std::move(it->second.store);
          entries_.erase(it);
        }
        // Applies to a stale entry as well as to createNew, so the old store's last changes reach
        // the file before the new store writes.
        if (dropped) opened->follow(dropped);
        const Id id = add(opened);
        entries_.insert_or_assign(path, Entry{id, std::move(opened)});
        // Only a createNew replacement is reported; a stale entry has no open id left for the
        // caller to close.
        return Loaded{id, replaced, replaced ? dropped : nullptr};
      }
    }
    if (closing) {
      // A store of this path that was closed and is still writing its last changes finishes
      // first, and the file is read after it (outside the lock: its write takes its own locks,
      // which a change event holds while it looks the registry up).
      (void)closing->close();
      // What was read may predate the write that has just finished, so the next passes read the
      // file again.
      opened.reset();
      continue;
    }
    opened = Store::open(path, options, hooks_);
  }
}

// A refused path is an error; a valid path with no open store is a success holding nullopt.
Result<std::optional<StoreRegistry::Id>> StoreRegistry::get_store(std::string_view given,
                                                                   const StoreFolders& folders) const {
  SUPPORT_TRY_ASSIGN(const std::filesystem::path path, resolve_store_path(given, folders));
  return find(path);
}

std::optional<StoreRegistry::Id> StoreRegistry::find(const std::filesystem::path& path) const {
  const std::scoped_lock lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second.id;
}

std::shared_ptr<Store> StoreRegistry::find_store(Id id) const {
  const std::scoped_lock lock(mutex_);
  // A scan, because the map is keyed by path and not by id.
  for (const auto& [path, entry] : entries_) {
    if (entry.id == id) return entry.store;
  }
  return nullptr;
}

std::shared_ptr<Store> StoreRegistry::forget(const std::filesystem::path& path, Id id) {
  const std::scoped_lock lock(mutex_);
  const auto it = entries_.find(path);
  // The id must match because createNew may have registered a newer store at this path: if id 7
  // replaced id 3, forgetting 3 must leave 7 in place.
  if (it == entries_.end() || it->second.id != id) return nullptr;
  return forget_locked(it);
}

std::shared_ptr<Store> StoreRegistry::release(Id id, const std::function<bool()>& held) {
  const std::scoped_lock lock(mutex_);
  if (held()) return nullptr;
  const auto it = std::ranges::find_if(entries_, [&](const auto& entry) { return entry.second.id == id; });
  if (it == entries_.end()) return nullptr;
  return forget_locked(it);
}

std::shared_ptr<Store> StoreRegistry::forget_locked(std::map<std::filesystem::path, Entry>::iterator it) {
  std::shared_ptr<Store> dropped = std::move(it->second.store);
  // Recorded before the erase, which destroys the key. The reference is weak, so the registry does
  // not prolong the store's life. load() clears a path's closing entry before registering a store
  // there, so a path is not in both maps at once.
  closing_.insert_or_assign(it->first, dropped);
  entries_.erase(it);
  return dropped;
}

std::vector<std::shared_ptr<Store>> StoreRegistry::stores() const {
  const std::scoped_lock lock(mutex_);
  std::vector<std::shared_ptr<Store>> out;
  out.reserve(entries_.size());
  for (const auto& [path, entry] : entries_) out.push_back(entry.store);
  return out;
}

// Collects the stores under the lock and writes after releasing it, as change events need that
// lock. stores() likewise returns owning copies, so a store released meanwhile stays alive until
// its save is done.
void StoreRegistry::save_all() {
  std::vector<std::shared_ptr<Store>> closing;
  {
    const std::scoped_lock lock(mutex_);
    for (auto& [path, weak] : closing_) {
      if (auto store = weak.lock()) closing.push_back(std::move(store));
    }
    closing_.clear();
  }
  for (const auto& store : closing) (void)store->close();
  for (const auto& store : stores()) (void)store->save();
}

}  // namespace velvix::persistence

namespace support::json_args {

using velvix::persistence::kAutoSaveExpected;
using velvix::persistence::kDefaultAutoSaveDelay;
using velvix::persistence::LoadOptions;
using velvix::persistence::StoreValue;

// Members are checked in a fixed order and the first bad one ends the decoding: `defaults`,
// `autoSave`, the format names, then the flags.
Result<LoadOptions> Decode<LoadOptions>::from(const nlohmann::json& o) {
  if (!o.is_object()) return fail(invalid_type(o, "a map"));
  const auto member = [&](const char* name) -> const nlohmann::json* {
    const auto it = o.find(name);
    return it == o.end() || it->is_null() ? nullptr : &*it;
  };
  LoadOptions out;
  if (const auto* d = member("defaults")) {
    if (!d->is_object()) return fail(invalid_type(*d, "a map"));
    out.defaults = *d;
  }
  if (const auto* a = member("autoSave")) {
    if (a->is_boolean()) {
      // An explicit false must overwrite the 100 ms that LoadOptions starts with; an absent or
      // null member keeps it.
      out.auto_save = a->get<bool>() ? std::optional(kDefaultAutoSaveDelay) : std::nullopt;
    } else if (a->is_number_integer()) {
      // Whole numbers outside the 32-bit range, such as -1 or 4294967296, give "invalid value";
      // 2.5 is not an integer and gives "invalid type" below. 0 is accepted and means saving at
      // once.
      const auto ms = Decode<std::uint32_t>::from(*a);
      if (!ms) return fail(invalid_value(*a, kAutoSaveExpected));
      out.auto_save = std::chrono::milliseconds(*ms);
    } else {
      return fail(invalid_type(*a, kAutoSaveExpected));
    }
  }
  for (auto [name, target] : {std::pair{"serializeFnName", &out.serialize_fn_name},
                              std::pair{"deserializeFnName", &out.deserialize_fn_name}}) {
    if (const auto* n = member(name)) {
      SUPPORT_TRY_ASSIGN(*target, Decode<std::string>::from(*n));
    }
  }
  for (auto [name, target] : {std::pair{"createNew", &out.create_new}, std::pair{"overrideDefaults", &out.override_defaults}}) {
    if (const auto* b = member(name)) {
      SUPPORT_TRY_ASSIGN(*target, Decode<bool>::from(*b));
    }
  }
  return out;
}

Result<StoreValue> Decode<StoreValue>::from(const nlohmann::json& value) {
  // Copies without measuring, so this decoder relies on the bridge having checked the arguments
  // first.
  return StoreValue{value};
}

}  // namespace support::json_args
