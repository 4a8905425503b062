// The program assembled on the headless backend, started and ready, for unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "framework/backends/headless/headless_backend.hpp"
#include "src/config/context.hpp"
#include "src/shell/navigation.hpp"
#include "src/app/run.hpp"
#include "src/update/updater_plugin.hpp"
#include "tests/common/temp_dir.hpp"

namespace velvix::testing {

// A page of the development front end (the program's own) and a page of another origin.
constexpr const char* workspace_page = "http://localhost:3000/api/go/dashboard";
constexpr const char* other_page = "http://127.0.0.1:4000/evil";

// No update check at start in any program a unit test builds: unit tests keep off the network,
// and the check's line would land in whichever test's output is being captured then
// (tests/src/update start it themselves).
inline const bool updater_check_off = [] {
  Updater::Seams seams;
  seams.check_at_start = false;
  Updater::set_default_seams(std::move(seams));
  return true;
}();

struct Harness {
  // The program's folders: XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME point inside, never
  // into the real home. A fresh one per harness, or a test's own to see what a restart finds.
  std::shared_ptr<TempDir> home;
  fw::headless::HeadlessBackend* backend = nullptr;
  std::optional<fw::App> app;
  std::string setup_stderr;

  using MakeBuilder = std::function<fw::Builder(std::unique_ptr<fw::headless::HeadlessBackend>)>;

  // `prepare` sets the desktop up (monitors, tray host) before the program starts; `make`
  // assembles it (by default as the program does).
  explicit Harness(std::shared_ptr<TempDir> home_folder = nullptr,
                   const std::function<void(fw::headless::HeadlessBackend&)>& prepare = {},
                   const MakeBuilder& make = {})
      : home(home_folder ? std::move(home_folder) : std::make_shared<TempDir>("velvix-home")) {
    unsetenv("VELVIX_APP_URL");
    setenv("XDG_CONFIG_HOME", (home->path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home->path() / "cache").c_str(), 1);
    auto b = std::make_unique<fw::headless::HeadlessBackend>();
    backend = b.get();
    if (prepare) prepare(*backend);
    auto built = (make ? make(std::move(b)) : make_builder(std::move(b))).build(config::generate_context());
    EXPECT_TRUE(built.has_value());
    app = *built;
    ::testing::internal::CaptureStderr();
    auto status = app->run();
    setup_stderr = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(status.has_value());
    backend->clear_requests();
  }

  // The call key the bridge script of `label` was given.
  std::string call_key(const std::string& label = "main") {
    std::smatch m;
    const std::string& script = backend->window(label)->spec.bridge_script;
    if (std::regex_search(script, m, std::regex(R"re(const KEY = "([0-9a-f]+)")re"))) return m[1];
    return {};
  }

  // A page of `page_url` in window `label` calls `cmd`; returns the reply.
  fw::Reply call(const std::string& cmd, nlohmann::json args, const std::string& page_url,
                 const std::string& label = "main") {
    std::optional<fw::Reply> got;
    nlohmann::json body = {{"key", call_key(label)}, {"cmd", cmd}, {"args", std::move(args)}, {"url", page_url}};
    backend->page_call(label, body.dump(), [&](fw::Reply r) { got = std::move(r); });
    backend->pump();
    EXPECT_TRUE(got.has_value()) << cmd << " was not answered";
    return got.value_or(fw::Reply{false, "no answer"});
  }
};

// Captures what an operation writes to standard error.
template <class F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace velvix::testing
