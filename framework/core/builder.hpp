// Builder: assembles an application from a backend, plugins (in order), the application's own
// page-command handler and its setup hook, then builds it from a Context.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/core/app.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/context.hpp"
#include "framework/core/invoke.hpp"
#include "framework/core/plugin.hpp"
#include "support/common/result.hpp"

namespace fw {

// Handles a page command that is not a "plugin:" command; returns false when it does not know it.
using InvokeHandler = std::function<bool(Invoke&)>;
// Runs once on the main thread after the configured windows exist; an error stops the application.
using SetupHook = std::function<support::Result<void>(App&)>;

class Builder {
 public:
  explicit Builder(std::unique_ptr<Backend> backend);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);

  // Starts the plugins (in order); the first failure is returned.
  support::Result<App> build(Context context) &&;

 private:
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
};

}  // namespace fw
