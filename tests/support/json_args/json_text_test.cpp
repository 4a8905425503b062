/*
 * Checks that depth_beyond gives zero for JSON nested up to the limit, 512 unless another is
 * passed, and more than zero one level past it.
 */
#include "support/json_args/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using support::json_text::depth_beyond;

std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Nesting, LimitIsExact) {
  EXPECT_EQ(depth_beyond(json(5)), 0u);
  EXPECT_EQ(depth_beyond(json::parse(deep_array(512))), 0u);
  EXPECT_GT(depth_beyond(json::parse(deep_array(513))), 0u);
  // The outer array and the object add two levels, making 514.
  EXPECT_GT(depth_beyond(json::parse("[1, {\"a\": " + deep_array(512) + "}]")), 0u);
  EXPECT_GT(depth_beyond(json::parse(deep_array(20'000))), 0u);
  // Another limit, as smaller records use.
  EXPECT_EQ(depth_beyond(json::parse(deep_array(16)), 16), 0u);
  EXPECT_GT(depth_beyond(json::parse(deep_array(17)), 16), 0u);
}

}  // namespace
