// A small application on the headless backend for tests of the framework core: windows "main" and
// "settings" on the front end http://localhost:3000/, plugin commands granted as each test says.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/backends/headless/headless_backend.hpp"
#include "framework/core/app_state.hpp"
#include "framework/core/builder.hpp"
#include "framework/plugins/builtin.hpp"

namespace fw::testing {

inline constexpr const char* workspace_page = "http://localhost:3000/api/go/dashboard";
inline constexpr const char* other_page = "http://127.0.0.1:4000/evil";

inline Grant local_grant() { return Grant{CallOrigin::Kind::local, {}, {"main", "settings"}, {}, std::nullopt}; }

// The application "com.example.app" (Example 1.2.3) on the front end http://localhost:3000/, with
// its window "main" at workspace_page.
inline Context test_context() {
  Context c;
  c.identifier = "com.example.app";
  c.product_name = "Example";
  c.version = "1.2.3";
  c.frontend_url = "http://localhost:3000/";
  WindowConfig main;
  main.label = "main";
  main.url = "api/go/dashboard";
  c.windows.push_back(main);
  return c;
}

struct Fixture {
  headless::HeadlessBackend* backend = nullptr;
  std::optional<App> app;
  std::vector<std::unique_ptr<Plugin>> extra_plugins;

  // `granted`: the keys every local page of main/settings may call.
  explicit Fixture(const std::vector<std::string>& granted = {}, CommandTable app_commands = {},
                   std::vector<std::unique_ptr<Plugin>> plugins = {}) {
    auto b = std::make_unique<headless::HeadlessBackend>();
    backend = b.get();
    Builder builder = plugins::default_builder(std::move(b));
    for (auto& p : plugins) builder.plugin(std::move(p));
    builder.commands(std::move(app_commands));
    Context c = test_context();
    for (const std::string& k : granted) c.acl.allowed[k] = {local_grant()};
    auto built = std::move(builder).build(std::move(c));
    EXPECT_TRUE(built.has_value());
    app = *built;
    EXPECT_TRUE(app->run().has_value());
    WindowConfig settings;
    settings.label = "settings";
    settings.url = "api/go/settings";
    EXPECT_TRUE(app->create_window(settings).has_value());
    backend->clear_requests();
  }

  std::string key() const {
    const std::string& s = backend->window("main")->spec.bridge_script;
    const auto at = s.find("const KEY = \"") + 13;
    return s.substr(at, 32);
  }

  // Sends one bridge call; the reply, or nullopt when the call was dropped unanswered.
  std::optional<Reply> raw(const std::string& label, const std::string& body) {
    std::optional<Reply> got;
    backend->page_call(label, body, [&](Reply r) { got = std::move(r); });
    backend->pump();
    return got;
  }

  Reply call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
             const std::string& url = workspace_page, const std::string& label = "main",
             const std::string& doc = "doc-1", bool top = true) {
    nlohmann::json body = {{"key", key()}, {"cmd", cmd}, {"args", std::move(args)},
                           {"doc", doc},   {"top", top}, {"url", url}};
    auto r = raw(label, body.dump());
    EXPECT_TRUE(r.has_value()) << cmd << " was not answered";
    return r.value_or(Reply{false, "no answer"});
  }

  // The scripts evaluated in window `label` since the last clear.
  std::vector<std::string> evals(const std::string& label = "main") const {
    std::vector<std::string> out;
    for (const auto& r : backend->requests("eval"))
      if (r.label == label) out.push_back(r.arg);
    return out;
  }
};

// "ok" with the value, or the error text, for compact expectations.
inline std::string outcome(const Reply& r) { return (r.ok ? "ok " : "error ") + (r.ok ? r.value.dump() : r.value.get<std::string>()); }

}  // namespace fw::testing
