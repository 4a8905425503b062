// Builder: assembles an application from a backend, plugins (in order), the application's own
// page commands and its setup hook, then builds it from a Context.
#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/command.hpp"
#include "framework/core/context.hpp"
#include "framework/core/plugin.hpp"
#include "support/common/result.hpp"

namespace fw {

// Runs once on the main thread after the configured windows exist; an error stops the application.
using SetupHook = std::function<support::Result<void>(App&)>;

class Builder {
 public:
  explicit Builder(std::unique_ptr<Backend> backend);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // A plugin, found later by its own (most derived) type with App::plugin<P>().
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // The application's own page commands (keys without "plugin:").
  Builder& commands(CommandTable table);
  Builder& setup(SetupHook hook);

  // Starts the plugins (in order); the first failure is returned.
  support::Result<App> build(Context context) &&;

 private:
  std::unique_ptr<Backend> backend_;
  std::vector<std::pair<std::unique_ptr<Plugin>, std::type_index>> plugins_;
  CommandTable commands_;
  SetupHook setup_;
};

}  // namespace fw
