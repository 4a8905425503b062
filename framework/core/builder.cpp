// The builder: plugins, the application's commands and its setup, and the command index the
// dispatcher looks calls up in.
#include "framework/core/builder.hpp"

#include <set>
#include <typeindex>

#include "framework/core/app_state.hpp"
#include "framework/core/bridge.hpp"

namespace fw {

using support::fail;

// --- Builder -----------------------------------------------------------------------------------

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  const Plugin& p = *plugin;
  const std::type_index type(typeid(p));
  plugins_.emplace_back(std::move(plugin), type);
  return *this;
}
Builder& Builder::commands(CommandTable table) {
  for (Command& c : table) commands_.push_back(std::move(c));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<App> Builder::build(Context context) && {
  auto state = std::make_shared<detail::AppState>();
  state->backend = std::move(backend_);
  state->context = std::move(context);
  if (auto front = support::url::parse(state->context.frontend_url)) state->frontend = std::move(*front);
  // The command index: "plugin:<plugin>|<command>" for the plugins' tables (the first plugin
  // of a name answers for it), the bare name for the application's own.
  std::set<std::string, std::less<>> plugin_names;
  for (auto& [plugin, type] : plugins_) {
    const std::string name(plugin->name());
    if (plugin_names.insert(name).second)
      for (Command& c : plugin->commands()) {
        std::string key = std::string(bridge::plugin_prefix) + name + "|" + c.name;
        state->commands.insert_or_assign(std::move(key), detail::IndexedCommand{true, std::move(c)});
      }
    state->plugins.push_back(detail::PluginEntry{std::move(plugin), type});
  }
  for (Command& c : commands_) {
    if (c.name.starts_with(bridge::plugin_prefix)) continue;
    std::string key = c.name;
    state->commands.insert_or_assign(std::move(key), detail::IndexedCommand{false, std::move(c)});
  }
  state->setup = std::move(setup_);
  state->runtime = std::make_unique<Runtime>(2);
  state->call_key = bridge::new_call_key();
  state->backend->attach(*state);
  App app = state->handle();
  for (const auto& p : state->plugins)
    SUPPORT_TRY(p.plugin->start(app));
  return app;
}

}  // namespace fw
