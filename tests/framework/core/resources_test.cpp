#include <gtest/gtest.h>

#include "fixture.hpp"
#include "framework/core/resources.hpp"

namespace fw::testing {
namespace {

struct Counted final : Resource {
  int* closed;
  explicit Counted(int* c) : closed(c) {}
  void close() override { ++*closed; }
};
struct Other final : Resource {};

// Counts how it was let go.
struct Shared final : Resource {
  int closed = 0;
  int window_closed_count = 0;
  void close() override { ++closed; }
  void window_closed() override { ++window_closed_count; }
};

TEST(ResourceTable, AddGetCloseWithTexts) {
  ResourceTable t;
  int closed = 0;
  const ResourceId a = t.add(std::make_shared<Counted>(&closed));
  const ResourceId b = t.add(std::make_shared<Other>());
  EXPECT_NE(a, b);
  EXPECT_TRUE(t.get_as<Counted>(a).has_value());
  // Asking for the wrong kind is the same error as a missing id: a page learns nothing more.
  EXPECT_EQ(t.get_as<Counted>(b).error().text, "resource id " + std::to_string(b) + " is invalid");
  EXPECT_TRUE(t.close(a).has_value());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(t.close(a).error().text, "resource id " + std::to_string(a) + " is invalid");
  EXPECT_EQ(t.get(a).error().text, "resource id " + std::to_string(a) + " is invalid");
  EXPECT_EQ(closed, 1);
  // Ids are never reused.
  EXPECT_GT(t.add(std::make_shared<Other>()), b);
}

TEST(ResourceTable, PerWindowAndClosedWithTheWindow) {
  Fixture f({"plugin:resources|close"});
  int closed = 0;
  auto main_table = f.app->resources("main");
  ASSERT_TRUE(main_table);
  const ResourceId id = main_table->add(std::make_shared<Counted>(&closed));
  // Another window cannot close it.
  EXPECT_EQ(outcome(f.call("plugin:resources|close", {{"rid", id}}, workspace_page, "settings")),
            "error resource id " + std::to_string(id) + " is invalid");
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(outcome(f.call("plugin:resources|close", {{"rid", id}})), "ok null");
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(outcome(f.call("plugin:resources|close", {{"rid", "1"}})),
            "error invalid args `rid` for command `close`: invalid type: string \"1\", expected u32");

  f.app->resources("settings")->add(std::make_shared<Counted>(&closed));
  f.backend->user_close("settings");
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(f.app->resources("settings")->size(), 0u);
}

// One object known to two windows by one id: each window's table holds it and lets it go on its
// own; a window going lets go without closing it.
TEST(ResourceTable, OneIdInTwoWindowsAndTheWindowGoingOnlyLetsGo) {
  Fixture f({"plugin:resources|close"});
  auto shared = std::make_shared<Shared>();
  const ResourceId id = ResourceTable::new_id();
  EXPECT_TRUE(f.app->resources("main")->add_as(id, shared));
  EXPECT_TRUE(f.app->resources("settings")->add_as(id, shared));
  EXPECT_FALSE(f.app->resources("settings")->add_as(id, std::make_shared<Other>()));  // keeps what it holds
  EXPECT_EQ(outcome(f.call("plugin:resources|close", {{"rid", id}}, workspace_page, "settings")), "ok null");
  EXPECT_EQ(shared->closed, 1);
  EXPECT_TRUE(f.app->resources("main")->get_as<Shared>(id).has_value());
  f.backend->user_close("main");  // the last window: the application exits
  EXPECT_EQ(shared->closed, 1);
  EXPECT_EQ(shared->window_closed_count, 1);
}

// Work that finishes after its window has gone (a command on the runtime) leaves nothing behind:
// what it adds for the window is let go at once, and a window opened again under the same label
// starts with an empty table.
TEST(ResourceTable, WhatIsAddedForAWindowThatHasGoneIsLetGoAtOnce) {
  Fixture f;
  auto table = f.app->resources("settings");
  f.backend->user_close("settings");
  auto late = std::make_shared<Shared>();
  const auto late_table = f.app->resources("settings");
  EXPECT_TRUE(late_table->closed());
  (void)late_table->add(late);
  EXPECT_EQ(late->window_closed_count, 1);
  auto stale = std::make_shared<Shared>();
  (void)table->add(stale);  // the table the work took before the window went
  EXPECT_EQ(stale->window_closed_count, 1);
  WindowConfig settings;
  settings.label = "settings";
  settings.url = "api/go/settings";
  ASSERT_TRUE(f.app->create_window(settings).has_value());
  EXPECT_EQ(f.app->resources("settings")->size(), 0u);
  EXPECT_FALSE(f.app->resources("settings")->closed());
}

}  // namespace
}  // namespace fw::testing
