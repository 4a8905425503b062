/*
 * Holds a window's resources in a map guarded by a mutex, under ids drawn from one process-wide
 * counter. Closing moves resources out under the lock and runs their hooks after it is released.
 * Once closed_ is set it stays set, and add_as() then passes newcomers straight to
 * window_closed().
 */
#include "framework/core/resources.hpp"

#include <atomic>
#include <vector>

#include "framework/core/app.hpp"

namespace fw {
namespace {

// Atomic because tables with separate mutexes draw from it.
std::atomic<ResourceId> next_id{1};

}  // namespace

std::string ResourceTable::invalid(ResourceId id) { return "resource id " + std::to_string(id) + " is invalid"; }

ResourceId ResourceTable::new_id() { return next_id.fetch_add(1); }

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  const ResourceId id = new_id();
  add_as(id, std::move(resource));
  return id;
}

bool ResourceTable::add_as(ResourceId id, std::shared_ptr<Resource> resource) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) return items_.emplace(id, std::move(resource)).second;
  }
  resource->window_closed();  // outside the lock, like every hook
  return true;
}

bool ResourceTable::take(ResourceId id) {
  std::lock_guard lock(mutex_);
  return items_.erase(id) > 0;
}

support::Result<std::shared_ptr<Resource>> ResourceTable::get(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  if (it == items_.end()) return support::fail(invalid(id));
  return it->second;
}

support::Result<void> ResourceTable::close(ResourceId id) {
  std::shared_ptr<Resource> taken;
  {
    std::lock_guard lock(mutex_);
    // Extracting under the lock lets one of two simultaneous close() calls win; the other gets the
    // error, so the hook runs once.
    auto node = items_.extract(id);
    if (node.empty()) return support::fail(invalid(id));
    taken = std::move(node.mapped());
  }
  taken->close();  // outside the lock: a resource may touch the table while it closes
  return {};
}

void ResourceTable::close_all() {
  std::map<ResourceId, std::shared_ptr<Resource>> taken;
  {
    std::lock_guard lock(mutex_);
    // Set together with the swap, so a concurrent add_as() either lands in the map and is notified
    // below, or sees the flag and notifies its resource itself.
    closed_ = true;
    taken.swap(items_);
  }
  for (auto& [id, r] : taken) r->window_closed();
}

bool ResourceTable::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}


}  // namespace fw
