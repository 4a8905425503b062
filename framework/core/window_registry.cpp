#include "framework/core/window_registry.hpp"

#include <algorithm>

namespace fw {

support::Error window_not_found(std::string_view label) {
  return support::Error{"window `" + std::string(label) + "` not found"};
}

namespace detail {

// The caller must hold mutex_, and must not keep the pointer past a change to entries_.
const WindowRegistry::Entry* WindowRegistry::find(std::string_view label) const {
  auto it = std::ranges::find(entries_, label, &Entry::label);
  return it == entries_.end() ? nullptr : &*it;
}

WindowRegistry::Entry* WindowRegistry::find(std::string_view label) {
  return const_cast<Entry*>(std::as_const(*this).find(label));
}

bool WindowRegistry::contains(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

std::vector<std::string> WindowRegistry::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.label);
  return out;
}

std::size_t WindowRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool WindowRegistry::add(std::string label, std::unique_ptr<BackendWindow> native) {
  std::lock_guard lock(mutex_);
  if (find(label) || std::ranges::find(popups_, label, &Popup::label) != popups_.end()) return false;
  entries_.push_back(Entry{std::move(label), std::move(native), {}, std::make_shared<ResourceTable>()});
  return true;
}

// The pointer is not owning. Null means either an unknown label or an entry whose native window
// was already taken.
BackendWindow* WindowRegistry::native(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Entry* e = find(label);
  return e ? e->native.get() : nullptr;
}

std::unique_ptr<BackendWindow> WindowRegistry::take_native(std::string_view label) {
  std::lock_guard lock(mutex_);
  Entry* e = find(label);
  return e ? std::move(e->native) : nullptr;
}

std::shared_ptr<ResourceTable> WindowRegistry::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(entries_, label, &Entry::label);
  if (it == entries_.end()) return nullptr;
  // Moved out before the erase and handed over still open, so the caller can close it without
  // holding this lock.
  auto resources = std::move(it->resources);
  entries_.erase(it);
  return resources;
}

std::shared_ptr<ResourceTable> WindowRegistry::resources(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (const Entry* e = find(label)) return e->resources;
  // An unknown label gets a closed table instead of null: callers need no check, and whatever they
  // add is let go at once.
  return std::make_shared<ResourceTable>(ResourceTable::Closed{});
}

std::vector<std::shared_ptr<ResourceTable>> WindowRegistry::all_resources() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ResourceTable>> out;
  for (const Entry& e : entries_) out.push_back(e.resources);
  return out;
}

// True only when the id changes, so a repeated report of the same document, or one for an unknown
// label, returns false.
bool WindowRegistry::note_document(std::string_view label, std::string_view document) {
  std::lock_guard lock(mutex_);
  Entry* e = find(label);
  if (!e || e->document == document) return false;
  e->document = document;
  return true;
}

bool WindowRegistry::add_popup(std::string label, std::string opener, std::unique_ptr<BackendWindow> native) {
  std::lock_guard lock(mutex_);
  if (find(label) || std::ranges::find(popups_, label, &Popup::label) != popups_.end()) return false;
  popups_.push_back(Popup{std::move(label), std::move(opener), std::move(native)});
  return true;
}

bool WindowRegistry::is_popup(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(popups_, label, &Popup::label) != popups_.end();
}

std::unique_ptr<BackendWindow> WindowRegistry::take_popup(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(popups_, label, &Popup::label);
  if (it == popups_.end()) return nullptr;
  auto native = std::move(it->native);
  popups_.erase(it);
  return native;
}

std::vector<std::string> WindowRegistry::popups_of(std::string_view opener) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  std::vector<std::string> openers{std::string(opener)};
  while (!openers.empty()) {
    const std::string o = std::move(openers.back());
    openers.pop_back();
    for (const Popup& p : popups_) {
      if (p.opener != o) continue;
      out.push_back(p.label);
      openers.push_back(p.label);
    }
  }
  std::ranges::reverse(out);
  return out;
}

std::optional<std::string> WindowRegistry::window_of_popup(std::string_view label) const {
  std::lock_guard lock(mutex_);
  std::string at(label);
  for (std::size_t hops = 0; hops <= popups_.size(); ++hops) {
    auto it = std::ranges::find(popups_, at, &Popup::label);
    if (it == popups_.end()) return hops > 0 && find(at) ? std::optional(at) : std::nullopt;
    at = it->opener;
  }
  return std::nullopt;
}

std::size_t WindowRegistry::popup_count() const {
  std::lock_guard lock(mutex_);
  return popups_.size();
}

}  // namespace detail
}  // namespace fw
