// The per-window resource table: objects the framework keeps for a page (an open store, an update
// description, downloaded bytes), named by a number the page passes back and may close.
// Ids are unique for the whole process and never reused. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/common/result.hpp"

namespace fw {

class App;

// Anything kept in a resource table; close() runs once, when the page closes it or its window goes.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
};

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  // The resource, or the error "resource id {id} is invalid".
  support::Result<std::shared_ptr<Resource>> get(ResourceId id) const;
  template <class T>
  support::Result<std::shared_ptr<T>> get_as(ResourceId id) const {
    auto r = get(id);
    if (!r) return std::unexpected(r.error());
    auto typed = std::dynamic_pointer_cast<T>(*r);
    if (!typed) return support::fail(invalid(id));
    return typed;
  }
  // Takes the resource out and closes it; the error as for get().
  support::Result<void> close(ResourceId id);
  // Closes every resource (the window has gone).
  void close_all();
  std::size_t size() const;

  static std::string invalid(ResourceId id);

 private:
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> items_;
};


}  // namespace fw
