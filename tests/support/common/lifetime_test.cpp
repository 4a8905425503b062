/*
 * Checks that a watch reports the end of its lifetime, whether end() was called or the owner was
 * destroyed, and that end() returns true to a single caller even when threads race for it.
 */
#include "support/common/lifetime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using support::Lifetime;

TEST(Lifetime, AWatchSeesTheEndWhetherAskedForOrByTheOwnerGoing) {
  Lifetime::Watch early;
  EXPECT_FALSE(early.alive());  // watches nothing
  std::optional<Lifetime> owner(std::in_place);
  const Lifetime::Watch watch = owner->watch();
  EXPECT_TRUE(watch.alive());
  owner.reset();
  EXPECT_FALSE(watch.alive());

  Lifetime ended;
  const Lifetime::Watch other = ended.watch();
  EXPECT_TRUE(ended.end());
  EXPECT_FALSE(ended.end());  // once
  EXPECT_FALSE(ended.alive());
  EXPECT_FALSE(other.alive());
}

// Of many threads ending one lifetime, exactly one is told it did.
TEST(Lifetime, EndsOnceAcrossThreads) {
  // One round could pass by lucky scheduling, so the race is run 50 times, each on a fresh
  // lifetime.
  for (int round = 0; round < 50; ++round) {
    Lifetime life;
    std::atomic<int> enders = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { enders += life.end() ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(enders.load(), 1);
  }
}

}  // namespace
