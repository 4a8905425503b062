#include "framework/facilities/resources.hpp"

#include <vector>

#include "support/json_args/json_args.hpp"

namespace fw::facilities {

std::shared_ptr<ResourceTable> ResourcesFacility::table(std::string_view window) {
  std::lock_guard lock(mutex_);
  auto it = tables_.find(window);
  if (it == tables_.end()) it = tables_.emplace(std::string(window), std::make_shared<ResourceTable>()).first;
  return it->second;
}

void ResourcesFacility::window_event(Window& window, const WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::destroyed) return;
  std::shared_ptr<ResourceTable> gone;
  {
    std::lock_guard lock(mutex_);
    auto node = tables_.extract(window.label());
    if (node.empty()) return;
    gone = std::move(node.mapped());
  }
  gone->close_all();
}

void ResourcesFacility::exit(App& /*app*/) {
  std::vector<std::shared_ptr<ResourceTable>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, t] : tables_) all.push_back(t);
    tables_.clear();
  }
  for (auto& t : all) t->close_all();
}

bool ResourcesFacility::command(Invoke& invoke) {
  if (invoke.name() != "close") return false;
  auto rid = support::json_args::required<ResourceId>(invoke.args(), invoke.name(), "rid");
  if (!rid) {
    invoke.reject(rid.error().text);
    return true;
  }
  auto r = table(invoke.window_label())->close(*rid);
  if (r) invoke.resolve();
  else invoke.reject(r.error().text);
  return true;
}

std::unique_ptr<Plugin> make_resources() { return std::make_unique<ResourcesFacility>(); }

}  // namespace fw::facilities
