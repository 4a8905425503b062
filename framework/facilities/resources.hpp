// The framework's resources facility ("plugin:resources|close") and the per-window tables it keeps.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/core/plugin.hpp"
#include "framework/core/resources.hpp"

namespace fw::facilities {

class ResourcesFacility final : public Plugin {
 public:
  static constexpr std::string_view facility_name = "resources";
  std::string_view name() const override { return facility_name; }

  std::shared_ptr<ResourceTable> table(std::string_view window);

  void window_event(Window& window, const WindowEvent& event) override;
  void exit(App& app) override;
  bool command(Invoke& invoke) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> tables_;
};

std::unique_ptr<Plugin> make_resources();

}  // namespace fw::facilities
