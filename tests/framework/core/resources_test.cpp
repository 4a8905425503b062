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

}  // namespace
}  // namespace fw::testing
