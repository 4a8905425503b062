/*
 * Checks that a command call yields exactly one reply however many copies of its Invoke exist. The
 * first resolve or reject through one of the copies wins and later answers are ignored; if the
 * last copy goes away unanswered, the call is rejected. The inner blocks make the copies end
 * before the replies are examined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "framework/core/invoke.hpp"

namespace fw::testing {
namespace {

CallInfo main_call() {
  CallInfo c;
  c.key = "x";
  c.window = c.webview = "main";
  return c;
}

TEST(Invoke, AnsweredExactlyOnce) {
  Fixture f;
  std::vector<Reply> replies;
  {
    Invoke i(*f.app, main_call(), [&](Reply r) { replies.push_back(std::move(r)); });
    Invoke copy = i;  // an async command may carry a copy off
    copy.resolve(1);
    i.reject("late");
    copy.resolve(2);
    EXPECT_TRUE(i.answered());
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(outcome(replies[0]), "ok 1");
}

TEST(Invoke, DroppedUnansweredIsRejected) {
  Fixture f;
  std::vector<Reply> replies;
  {
    Invoke i(*f.app, main_call(), [&](Reply r) { replies.push_back(std::move(r)); });
    Invoke copy = i;
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(outcome(replies[0]), "error the command ended without an answer");
}

TEST(Invoke, RacingAnswersFromThreadsGiveOneReply) {
  Fixture f;
  std::atomic<int> count{0};
  for (int round = 0; round < 20; ++round) {
    Invoke i(*f.app, main_call(), [&](Reply) { ++count; });
    std::vector<std::thread> ts;
    // Each thread captures its own copy of i, so four copies race for one answer; 20 rounds must
    // therefore give 20 replies.
    for (int t = 0; t < 4; ++t) ts.emplace_back([i, t] { t % 2 ? i.resolve(t) : i.reject("no"); });
    for (auto& t : ts) t.join();
  }
  EXPECT_EQ(count.load(), 20);
}

}  // namespace
}  // namespace fw::testing
