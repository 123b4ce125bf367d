/*
 * Tests App's event channel, in-process listeners, main-thread dispatch, managed states, and how
 * Services lends and ends the services it owns. A fake main thread runs queued work only when the
 * test calls run_pending or pump_until. A recording sink shows which events reached the platform
 * and in what order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/app/commands.hpp"
#include "src/channel/app.hpp"
#include "support/fake_main_thread.hpp"
#include "support/recording_services.hpp"

namespace tessary {
namespace {

// Keeps each delivered event as its name and serialized payload, in delivery order.
struct RecordingSink : platform::EventSink {
  std::vector<std::pair<std::string, std::string>> got;
  void deliver(const std::string& name, const std::string& payload) override { got.emplace_back(name, payload); }
};

class AppTest : public ::testing::Test {
 protected:
  // main and sink are declared before app, so they outlive it. This matters because app holds
  // their addresses.
  AppTest() : app(build_app_config(), {}) {
    app.services().main_thread = &main;
    app.services().events = &sink;
  }
  testing::FakeMainThread main;
  RecordingSink sink;
  App app;
};

// Fifty events come from a worker thread and one from the test thread. All 51 wait in the queue
// and arrive in emission order after run_pending. A null payload arrives as "null".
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

// Three names are accepted and five are refused. A sink size of 3 shows that refused names are
// never queued.
TEST_F(AppTest, EventNames) {
  for (const char* ok : {"install-progress", "cloud-auth-changed", "a/b:c_D9"})
    EXPECT_TRUE(app.emit_event(ok, 1).ok()) << ok;
  for (const char* bad : {"", "a b", "a.b", "é", "x\"y"}) EXPECT_FALSE(app.emit_event(bad, 1).ok()) << bad;
  main.run_pending();
  EXPECT_EQ(sink.got.size(), 3u);
}

// After unlisten(a), only b hears the second event, so heard ends with "b:2". Listeners for
// "other" are never called.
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

// Called on the main thread, dispatch_to_main_thread runs the function at once and returns 7
// without any pumping. Called from the worker, it blocks until the pumped main thread has run the
// function.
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

// try_state gives null before manage. Managing the same type a second time ends the process.
TEST_F(AppTest, ManagedStatesByType) {
  EXPECT_EQ(app.try_state<RateLimitState>(), nullptr);
  auto& rate = app.manage<RateLimitState>();
  EXPECT_EQ(&app.state<RateLimitState>(), &rate);
  EXPECT_DEATH(app.manage<RateLimitState>(), "");
}

// A service that says, when it ends, whether its view had been taken back by then.
template <class Service>
struct Ending : Service {
  Ending(std::function<void()> on_end) : on_end(std::move(on_end)) {}
  ~Ending() override { on_end(); }
  std::function<void()> on_end;
};

// end_loop destroys the Loop services, the events sink first and then the newest first, and it
// clears exit. The Process-lifetime opener stays lent, and a second end_loop changes nothing.
TEST(Services, OwnedServicesAreLentForTheirLifetime) {
  using enum Services::Lifetime;
  std::vector<std::string> ended;
  Services services;
  const auto ends = [&](std::string name) {
    return [&ended, &services, name] {
      // This runs inside each destructor, so "while still lent" would record a pointer still set
      // when its service ended.
      const bool taken_back = services.notifier == nullptr && services.events == nullptr;
      ended.push_back(name + (taken_back ? "" : " while still lent"));
    };
  };
  auto& opener =
      services.own(&Services::opener, std::make_unique<Ending<testing::RecordingOpener>>(ends("opener")), Process);
  auto& notifier =
      services.own(&Services::notifier, std::make_unique<Ending<testing::RecordingNotifier>>(ends("notifier")), Loop);
  auto& web_view = services.own(&Services::events, std::make_unique<Ending<RecordingSink>>(ends("web view")), Loop);
  services.exit = [](int) {};
  EXPECT_EQ(services.opener, &opener);
  EXPECT_EQ(services.notifier, &notifier);
  EXPECT_EQ(services.events, &web_view);

  services.end_loop();
  EXPECT_EQ(ended, (std::vector<std::string>{"web view", "notifier"})) << "views first, then the newest first";
  EXPECT_FALSE(services.exit) << "no loop left to end";
  EXPECT_EQ(services.opener, &opener) << "other threads may still reach it";
  services.end_loop();
  EXPECT_EQ(ended.size(), 2u) << "a second end ends nothing more";
}

}  // namespace
}  // namespace tessary
