#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/app/commands.hpp"

namespace tessary {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

TEST(RateLimit, TenAdmittedEleventhRefusedWithExactText) {
  RateLimitState state;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(check_rate_limit(state, "is_installed", t0 + milliseconds(i)).ok()) << i;
  auto refused = check_rate_limit(state, "is_installed", t0 + milliseconds(10));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "rate-limited: max 10 calls/sec for `is_installed`");
}

TEST(RateLimit, WindowBoundary) {
  struct Case {
    const char* name;
    nanoseconds age_of_first;  // age of the oldest of ten recorded calls at the eleventh
    bool admitted;
  };
  const Case cases[] = {
      {"exactly one second old no longer counts", std::chrono::seconds(1), true},
      {"a nanosecond younger still counts", std::chrono::seconds(1) - nanoseconds(1), false},
      {"long past", std::chrono::seconds(5), true},
  };
  for (const auto& c : cases) {
    RateLimitState state;
    ASSERT_TRUE(check_rate_limit(state, "get_session", t0).ok());
    for (int i = 1; i < 10; ++i)
      ASSERT_TRUE(check_rate_limit(state, "get_session", t0 + c.age_of_first - nanoseconds(1)).ok());
    EXPECT_EQ(check_rate_limit(state, "get_session", t0 + c.age_of_first).ok(), c.admitted) << c.name;
  }
}

TEST(RateLimit, RefusedCallsAreNotRecorded) {
  RateLimitState state;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(check_rate_limit(state, "fetch_text", t0).ok());
  for (int i = 1; i < 50; ++i) ASSERT_FALSE(check_rate_limit(state, "fetch_text", t0 + milliseconds(i * 10)).ok());
  // The refusals above did not prolong the window: one second after the ten, calls pass again.
  EXPECT_TRUE(check_rate_limit(state, "fetch_text", t0 + std::chrono::seconds(1)).ok());
}

TEST(RateLimit, SteadyFloodSlides) {
  RateLimitState state;
  int admitted = 0;
  // One call every 10 ms for 3 seconds: 10 per sliding second.
  for (int i = 0; i < 300; ++i) admitted += check_rate_limit(state, "fetch_text", t0 + milliseconds(i * 10)).ok();
  EXPECT_EQ(admitted, 30);
}

TEST(RateLimit, EachCommandHasItsOwnBudget) {
  RateLimitState state;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(check_rate_limit(state, "is_installed", t0).ok());
    EXPECT_TRUE(check_rate_limit(state, "get_session", t0).ok());
  }
  EXPECT_FALSE(check_rate_limit(state, "is_installed", t0).ok());
  EXPECT_FALSE(check_rate_limit(state, "get_session", t0).ok());
}

TEST(RateLimit, UnorderedInstantsAreJudgedEachOnItsOwn) {
  RateLimitState state;
  // A caller that waited for the lock records an earlier instant after a later one.
  ASSERT_TRUE(check_rate_limit(state, "verify_checksum", t0 + milliseconds(900)).ok());
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(check_rate_limit(state, "verify_checksum", t0).ok());
  // At t0+1s the nine at t0 have aged out, the one at 900 ms has not.
  for (int i = 0; i < 9; ++i)
    EXPECT_TRUE(check_rate_limit(state, "verify_checksum", t0 + std::chrono::seconds(1)).ok());
  EXPECT_FALSE(check_rate_limit(state, "verify_checksum", t0 + std::chrono::seconds(1)).ok());
  // An instant later than now counts as age 0 and stays.
  RateLimitState future;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(check_rate_limit(future, "x", t0 + std::chrono::seconds(5)).ok());
  EXPECT_FALSE(check_rate_limit(future, "x", t0).ok());
}

TEST(RateLimit, ManyThreadsAtOneInstantAdmitExactlyTen) {
  RateLimitState state;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&] { admitted += check_rate_limit(state, "restart_bridge", t0).ok(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 10);
  state.with([](auto& calls) { EXPECT_EQ(calls.at("restart_bridge").size(), 10u); });
}

TEST(RateLimit, QuietEntryIsPrunedButKept) {
  RateLimitState state;
  ASSERT_TRUE(check_rate_limit(state, "tail_bridge_log", t0).ok());
  ASSERT_TRUE(check_rate_limit(state, "tail_bridge_log", t0 + std::chrono::seconds(10)).ok());
  state.with([](auto& calls) {
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.at("tail_bridge_log").size(), 1u);
  });
}

}  // namespace
}  // namespace tessary
