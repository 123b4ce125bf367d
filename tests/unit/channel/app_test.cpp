#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "src/app/commands.hpp"
#include "src/base/runtime.hpp"
#include "src/channel/app.hpp"
#include "support/fake_main_thread.hpp"

namespace tessary {
namespace {

struct RecordingSink : platform::EventSink {
  std::vector<std::pair<std::string, std::string>> got;
  void deliver(const std::string& name, const std::string& payload) override { got.emplace_back(name, payload); }
};

class AppTest : public ::testing::Test {
 protected:
  AppTest() : app(build_app_config(), {}) {
    app.services().main_thread = &main;
    app.services().events = &sink;
  }
  testing::FakeMainThread main;
  RecordingSink sink;
  App app;
};

TEST_F(AppTest, EventsArriveInEmissionOrderFromAnyThread) {
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(app.emit_event("install-progress", json{{"downloaded", i}, {"total", 50}}).ok());
  });
  worker.join();
  ASSERT_TRUE(app.emit_event("session-changed", nullptr).ok());
  // Nothing is delivered until the main thread runs.
  EXPECT_TRUE(sink.got.empty());
  main.run_pending();
  ASSERT_EQ(sink.got.size(), 51u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sink.got[i].second, json({{"downloaded", i}, {"total", 50}}).dump());
  EXPECT_EQ(sink.got[50], std::make_pair(std::string("session-changed"), std::string("null")));
}

TEST_F(AppTest, EventNames) {
  for (const char* ok : {"install-progress", "cloud-auth-changed", "a/b:c_D9"})
    EXPECT_TRUE(app.emit_event(ok, 1).ok()) << ok;
  for (const char* bad : {"", "a b", "a.b", "é", "x\"y"}) EXPECT_FALSE(app.emit_event(bad, 1).ok()) << bad;
  main.run_pending();
  EXPECT_EQ(sink.got.size(), 3u);
}

TEST_F(AppTest, InProcessListenersInRegistrationOrder) {
  std::vector<std::string> heard;
  const auto a = app.listen("cloud-auth-changed", [&](const json& p) { heard.push_back("a:" + p.dump()); });
  app.listen("cloud-auth-changed", [&](const json& p) { heard.push_back("b:" + p.dump()); });
  app.listen("other", [&](const json&) { heard.push_back("other"); });
  ASSERT_TRUE(app.emit_event("cloud-auth-changed", json{{"type", "Disconnected"}}).ok());
  main.run_pending();
  app.unlisten(a);
  ASSERT_TRUE(app.emit_event("cloud-auth-changed", 2).ok());
  main.run_pending();
  EXPECT_EQ(heard, (std::vector<std::string>{R"(a:{"type":"Disconnected"})", R"(b:{"type":"Disconnected"})", "b:2"}));
}

TEST_F(AppTest, DispatchToMainThreadRunsInlineOrWaitsForTheResult) {
  EXPECT_EQ(app.dispatch_to_main_thread([] { return 7; }), 7);  // already there: at once
  // The main thread polls while the worker writes: the answer is published through an atomic.
  int from_worker = 0;
  std::atomic<bool> answered{false};
  std::thread worker([&] {
    from_worker = app.dispatch_to_main_thread([&] {
      EXPECT_TRUE(main.is_current());
      return 42;
    });
    answered = true;
  });
  ASSERT_TRUE(main.pump_until([&] { return answered.load(); }));
  worker.join();
  EXPECT_EQ(from_worker, 42);
}

TEST_F(AppTest, ManagedStatesByType) {
  EXPECT_EQ(app.try_state<RateLimitState>(), nullptr);
  auto& rate = app.manage<RateLimitState>();
  EXPECT_EQ(&app.state<RateLimitState>(), &rate);
  EXPECT_DEATH(app.manage<RateLimitState>(), "");
}

TEST(Runtime, TasksSleepWithoutHoldingWorkersAndRunBlockingWork) {
  Runtime& rt = Runtime::shared();
  EXPECT_GE(rt.worker_count(), 1u);
  // More sleeping tasks than workers all finish together: a sleep holds no worker.
  const int n = static_cast<int>(rt.worker_count()) * 4;
  std::atomic<int> done{0};
  std::atomic<int> blocking_result{0};
  for (int i = 0; i < n; ++i) {
    // Coroutine lambdas take what they use as parameters: captures would dangle.
    spawn_task([](std::atomic<int>& done, std::atomic<int>& blocking_result) -> Task<void> {
      co_await async_sleep(std::chrono::milliseconds(200));
      blocking_result += co_await run_blocking([] { return 1; });
      ++done;
    }(done, blocking_result));
  }
  const auto start = std::chrono::steady_clock::now();
  while (done < n && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done.load(), n);
  EXPECT_EQ(blocking_result.load(), n);
}

TEST(Runtime, WhatBlockingWorkHoldsIsFreedBeforeTheTaskResumes) {
  std::atomic<bool> freed = false;
  std::atomic<bool> freed_before_resume = false;
  std::atomic<bool> done = false;
  // A slow release: were it left to the pool's thread, the task would resume while it runs.
  auto held = std::shared_ptr<void>(nullptr, [&freed](void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    freed = true;
  });
  spawn_task([](std::shared_ptr<void> held, std::atomic<bool>& freed, std::atomic<bool>& freed_before_resume,
                std::atomic<bool>& done) -> Task<void> {
    // A named local: GCC 12 destroys a capturing temporary inside co_await twice.
    auto work = [held = std::move(held)] { return 1; };
    co_await run_blocking(std::move(work));
    freed_before_resume = freed.load();
    done = true;
  }(std::move(held), freed, freed_before_resume, done));
  const auto start = std::chrono::steady_clock::now();
  while (!(done && freed) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done && freed);
  EXPECT_TRUE(freed_before_resume);
}

}  // namespace
}  // namespace tessary
