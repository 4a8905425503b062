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

// Anything kept in a resource table. One of the two hooks runs once: close() when the page closes
// the id; window_closed() when the table's window has gone or the application exits (by default
// the same as close(); a resource that outlives its window, such as one shared by several windows,
// does less there).
class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
  virtual void window_closed() { close(); }
};

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  // A table whose window has already gone: whatever is added is let go at once (window_closed()).
  struct Closed {};
  ResourceTable() = default;
  explicit ResourceTable(Closed) : closed_(true) {}

  ResourceId add(std::shared_ptr<Resource> resource);
  // A fresh id, not yet in any table; add_as() puts a resource under it (or under an id another
  // window's table holds: one object known to several windows by the same number). An id the table
  // already holds keeps what it holds; false then.
  static ResourceId new_id();
  bool add_as(ResourceId id, std::shared_ptr<Resource> resource);
  // Takes the resource out without closing it (its owner closes it its own way); false when absent.
  bool take(ResourceId id);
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
  // Lets every resource go (window_closed()): the window has gone, or the application exits. The
  // table stays closed: what is added later is let go at once.
  void close_all();
  bool closed() const;
  std::size_t size() const;

  static std::string invalid(ResourceId id);

 private:
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> items_;
  bool closed_ = false;
};


}  // namespace fw
