#pragma once
// An application for headless session and sign-in tests: the session's managed states with a
// clock the test sets, a credential store in memory, and recording tray, window, opener and page.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.hpp"
#include "platform/event_sink.hpp"
#include "src/account/session.hpp"
#include "src/app/commands.hpp"
#include "src/app/tray.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/memory_credentials.hpp"
#include "support/recording_services.hpp"

namespace tessary::testing {

// The memory store with one more power: the next write can be held until the test lets it go,
// to place other work between a sign-in's check and its store.
class HoldingCredentials : public platform::CredentialStore {
 public:
  Result<platform::CredentialEntry> entry(std::string_view service, std::string_view user) override {
    return memory.entry(service, user);
  }
  Status<> write(const platform::CredentialEntry& entry, std::string_view secret) override {
    {
      std::unique_lock lock(mutex_);
      if (hold_next_write_) {
        hold_next_write_ = false;
        write_held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !write_held_; });
      }
    }
    auto written = memory.write(entry, secret);
    {
      std::unique_lock lock(mutex_);
      if (hold_after_next_write_) {
        hold_after_next_write_ = false;
        after_held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !after_held_; });
      }
    }
    return written;
  }
  void hold_after_next_write() {
    std::lock_guard lock(mutex_);
    hold_after_next_write_ = true;
  }
  bool after_write_is_held() {
    std::lock_guard lock(mutex_);
    return after_held_;
  }
  void release_after_write() {
    std::lock_guard lock(mutex_);
    after_held_ = false;
    changed_.notify_all();
  }
  Result<std::string, platform::CredentialError> read(const platform::CredentialEntry& entry) override {
    pass(reads_);
    return memory.read(entry);
  }
  Status<platform::CredentialError> remove(const platform::CredentialEntry& entry) override {
    pass(removals_);
    return memory.remove(entry);
  }

  // Reads or removals wait from now on, as behind a keyring's unlock prompt, until let through.
  enum class Op { Read, Remove };
  void hold(Op op) {
    std::lock_guard lock(mutex_);
    gate(op).closed = true;
  }
  void let_through(Op op) {
    std::lock_guard lock(mutex_);
    gate(op).closed = false;
    changed_.notify_all();
  }
  // How many calls are waiting, and how many reached the store in all.
  int waiting(Op op) {
    std::lock_guard lock(mutex_);
    return gate(op).waiting;
  }
  int calls(Op op) {
    std::lock_guard lock(mutex_);
    return gate(op).calls;
  }

  void hold_next_write() {
    std::lock_guard lock(mutex_);
    hold_next_write_ = true;
  }
  bool write_is_held() {
    std::lock_guard lock(mutex_);
    return write_held_;
  }
  void release_write() {
    std::lock_guard lock(mutex_);
    write_held_ = false;
    changed_.notify_all();
  }
  std::optional<std::string> secret() const { return memory.peek({kTokenService, kTokenUser}); }

  MemoryCredentials memory;

 private:
  struct Gate {
    bool closed = false;
    int waiting = 0;
    int calls = 0;
  };
  Gate& gate(Op op) { return op == Op::Read ? reads_ : removals_; }
  void pass(Gate& gate) {
    std::unique_lock lock(mutex_);
    ++gate.calls;
    ++gate.waiting;
    changed_.wait(lock, [&] { return !gate.closed; });
    --gate.waiting;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Gate reads_;
  Gate removals_;
  bool hold_next_write_ = false;
  bool write_held_ = false;
  bool hold_after_next_write_ = false;
  bool after_held_ = false;
};

// The page: every event as "<name> <payload text>", in delivery order.
struct RecordingPage : platform::EventSink {
  void deliver(const std::string& name, const std::string& payload) override { log.push_back(name + " " + payload); }
  std::vector<std::string> log;
};

inline constexpr std::int64_t kTestNow = 1'800'000'000;

class SessionHarness : public ::testing::Test {
 public:
  SessionHarness() : app(build_app_config(), launcher_commands()) {
    app.manage<AuthState>();
    app.manage<SessionState>();
    app.manage<RateLimitState>();
    app.manage<SignInState>(
        SessionClock{[this] { return now.load(); }, [this] { return steady.load(); },
                     // The refresh loop setup starts never wakes here: it
                     // would outlive the test's application.
                     [](std::chrono::seconds) { return async_sleep(std::chrono::hours(24 * 365 * 100)); }});
    auto& s = app.services();
    s.main_thread = &main;
    s.events = &page;
    s.opener = &opener;
    s.trays = &trays;
    s.main_window = &window;
    s.credentials = &store;
    (void)trays.create_tray(kTrayId, platform::TrayLook{std::nullopt, "first look", std::nullopt},
                            [this](const std::string& id) { on_tray_menu_event(app, id); });
    follow_session_in_tray(app);
  }

  // Waits give up only after a minute, so a loaded machine slows the tests without failing them.
  static constexpr std::chrono::minutes kGiveUp{1};
  Answer call(const std::string& name, const json& args = json::object()) {
    return call_command(app, name, args, [this](auto done) { main.pump_until(done, kGiveUp); });
  }
  // Starts a call as the page does, without waiting for its answer, which lands in the result.
  std::shared_ptr<std::optional<Answer>> start_call(const std::string& name, const json& args = json::object()) {
    auto answer = std::make_shared<std::optional<Answer>>();
    InvokeCall c{name, args, Responder(main, [answer](bool ok, std::string p) { *answer = Answer{ok, std::move(p)}; })};
    EXPECT_TRUE(invoke_handler(app, c));
    return answer;
  }
  // Starts a task as setup does; the future is ready once the task has ended.
  static std::future<void> start_task(Task<void> task) {
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    spawn_task([](Task<void> task, std::shared_ptr<std::promise<void>> ended) -> Task<void> {
      co_await std::move(task);
      ended->set_value();
    }(std::move(task), std::move(ended)));
    return future;
  }
  template <class Pred>
  void pump_until(Pred done) {
    ASSERT_TRUE(main.pump_until(done, kGiveUp));
  }

  std::optional<OAuthTokens> stored() {
    auto text = store.secret();
    if (!text) return std::nullopt;
    auto tokens = tokens_from_json(*text);
    if (!tokens) return std::nullopt;
    return *tokens;
  }
  void put_record(const OAuthTokens& tokens) { ASSERT_TRUE(store_tokens(&store, tokens)); }

  // The tooltip of the tray's latest look.
  std::string tray_tooltip_now() { return trays.tray()->looks().back().tooltip.value_or(""); }
  size_t tray_looks() { return trays.tray()->looks().size(); }

  FakeMainThread main;
  RecordingPage page;
  RecordingOpener opener;
  RecordingTrayHost trays{main};
  RecordingWindow window;
  HoldingCredentials store;
  std::atomic<std::int64_t> now{kTestNow};
  std::atomic<std::chrono::steady_clock::time_point> steady{std::chrono::steady_clock::time_point{} +
                                                            std::chrono::hours(1)};
  App app;
};

inline const std::string kSignedInTip = "Tessary \xE2\x80\x94 Signed in";
inline const std::string kSignedOutTip = "Tessary \xE2\x80\x94 Signed out";

}  // namespace tessary::testing
