// The program assembled on the headless backend, started and ready, for unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "framework/backends/headless/headless_backend.hpp"
#include "src/config/context.hpp"
#include "src/navigation.hpp"
#include "src/run.hpp"

namespace velvix::testing {

// A page of the development front end (the program's own) and a page of another origin.
constexpr const char* workspace_page = "http://localhost:3000/api/go/dashboard";
constexpr const char* other_page = "http://127.0.0.1:4000/evil";

struct Harness {
  fw::headless::HeadlessBackend* backend = nullptr;
  std::optional<fw::App> app;
  std::string setup_stderr;

  Harness() {
    unsetenv("VELVIX_APP_URL");
    auto b = std::make_unique<fw::headless::HeadlessBackend>();
    backend = b.get();
    auto built = make_builder(std::move(b)).build(config::generate_context());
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
