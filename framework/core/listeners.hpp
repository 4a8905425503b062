// Listener lists for native events: each listener has an id, so its subscription can end it, and
// a listener may end its own or another's subscription while the list is being notified.
// Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace fw::detail {

template <class Handler>
class Listeners {
 public:
  std::uint64_t add(Handler handler) {
    const std::uint64_t id = next_++;
    items_.emplace_back(id, std::move(handler));
    return id;
  }
  void remove(std::uint64_t id) {
    std::erase_if(items_, [&](const auto& e) { return e.first == id; });
  }

  // Calls every listener that is still there when its turn comes.
  template <class... A>
  void notify(A&&... args) const {
    std::vector<std::uint64_t> ids;
    ids.reserve(items_.size());
    for (const auto& e : items_) ids.push_back(e.first);
    for (std::uint64_t id : ids) {
      auto it = std::ranges::find(items_, id, &std::pair<std::uint64_t, Handler>::first);
      if (it == items_.end()) continue;
      Handler h = it->second;  // a copy: the handler may end its subscription while it runs
      h(args...);
    }
  }

 private:
  std::uint64_t next_ = 1;
  std::vector<std::pair<std::uint64_t, Handler>> items_;
};

}  // namespace fw::detail
