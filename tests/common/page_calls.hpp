// Page calls on the headless backend whose answers may come from another thread (commands that run
// on the application's runtime), and the runtime's queue drained: for tests of plugins.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/backends/headless/headless_backend.hpp"
#include "framework/core/app.hpp"
#include "framework/core/reply.hpp"
#include "framework/core/runtime.hpp"

namespace velvix::testing {

// "ok <value>" or "error <text>", for comparing whole answers.
inline std::string outcome(const fw::Reply& r) {
  if (r.ok) return "ok " + r.value.dump();
  return "error " + (r.value.is_string() ? r.value.get<std::string>() : r.value.dump());
}

// Sends the bridge call `body` from window `label` and keeps the main loop turning until it is
// answered (a minute at most); then runs what the call posted to the loop (events, channel messages).
inline fw::Reply answer_of(fw::headless::HeadlessBackend& backend, const std::string& label, const nlohmann::json& body) {
  auto answer = std::make_shared<std::promise<fw::Reply>>();
  std::future<fw::Reply> got = answer->get_future();
  backend.page_call(label, body.dump(), [answer](fw::Reply r) { answer->set_value(std::move(r)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    backend.pump();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << body.value("cmd", "the call") << " was not answered";
      return {false, "no answer"};
    }
  }
  backend.pump();
  return got.get();
}

// Waits until the runtime has finished all work queued so far, keeping the main loop turning: each
// of its two workers takes one of two tasks that wait for each other, so neither can still be busy
// with anything earlier.
inline void drain_runtime(const fw::App& app, fw::headless::HeadlessBackend& backend) {
  auto meet = std::make_shared<std::latch>(2);
  auto done = std::make_shared<std::latch>(2);
  for (int i = 0; i < 2; ++i) {
    app.runtime().spawn([meet, done] {
      meet->arrive_and_wait();
      done->count_down();
    });
  }
  while (!done->try_wait()) {
    backend.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  backend.pump();
}

}  // namespace velvix::testing
