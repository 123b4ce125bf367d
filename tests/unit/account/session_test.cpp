// The session held in memory, the sign-in status and its events, and sign-out, through the
// command table with a memory credential store and a clock the test sets.
#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <thread>

#include "src/account/auth.hpp"
#include "src/account/session.hpp"
#include "src/app/tray.hpp"
#include "support/base64url.hpp"
#include "support/session_harness.hpp"

namespace tessary {
namespace {

using testing::Answer;
using testing::base64url;
using testing::kNull;
using testing::kSignedInTip;
using testing::kSignedOutTip;
using testing::kTestNow;

std::string jwt(std::string_view claims) { return "eyJhbGciOiJIUzI1NiJ9." + base64url(claims) + ".c2ln"; }

TEST(JwtSubject, ReadsTheSubjectOfThreeCleanParts) {
  // {"sub":"x"} is 11 bytes: its 15 characters leave 2 spare bits in the last one, which ends
  // in '0' (110100); '1' (110101) sets a spare bit.
  std::string spare_bits = base64url(R"({"sub":"x"})");
  ASSERT_EQ(spare_bits.back(), '0');
  spare_bits.back() = '1';
  struct Case {
    std::string token;
    std::optional<std::string> subject;
  };
  const Case cases[] = {
      {jwt(R"({"sub":"user-7"})"), "user-7"},
      {jwt(R"(  {"sub":"user-7"} )"), "user-7"},
      {"h." + base64url(R"({"sub":"user-7"})"), std::nullopt},       // two parts
      {jwt(R"({"sub":"user-7"})") + ".more", std::nullopt},          // four parts
      {"h." + base64url(R"({"sub":"ab"})") + "==.s", std::nullopt},  // padding
      {"h." + base64url(R"({"sub":"x"})") + ".s", "x"},
      {"h." + spare_bits + ".s", std::nullopt},                                           // spare bits set
      {"h." + base64url(R"({"sub":"user-777"})") + "A.s", std::nullopt},                  // a lone last character
      {jwt(std::string(R"({"sub":"x"})") + '\0' + "junk"), std::nullopt},                 // a NUL byte ends no JSON
      {"h." + base64url(R"({"sub":"user-7"})").replace(2, 1, "+") + ".s", std::nullopt},  // not base64url
      {jwt(R"({"sub":42})"), std::nullopt},
      {jwt(R"({"name":"n"})"), std::nullopt},
      {jwt(R"({"sub":"first","sub":"later"})"), "later"},
      {jwt(R"(["sub"])"), std::nullopt},
      {jwt(R"({"sub":"x"} trailing)"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jwt_subject(c.token), c.subject) << c.token;
}

TEST(SessionFromTokens, FillsTheUserFromTheRecord) {
  const OAuthTokens with_email{jwt(R"({"sub":"u1"})"), "r",          99,          "ada@example.com",
                               std::nullopt,           std::nullopt, std::nullopt};
  EXPECT_EQ(
      dump_json(session_json(session_from_tokens(with_email))),
      R"({"access_token":")" + with_email.access_token +
          R"(","expires_at":99,"user":{"id":"u1","email":"ada@example.com","email_verified":true,"created_at":""}})");
  const OAuthTokens bare{"not-a-jwt", "r", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(
      dump_json(session_json(session_from_tokens(bare))),
      R"({"access_token":"not-a-jwt","expires_at":5,"user":{"id":"","email":"","email_verified":true,"created_at":""}})");
}

class SessionTest : public testing::SessionHarness {
 protected:
  static OAuthTokens record(std::string subject, std::int64_t expires_at) {
    return {jwt(R"({"sub":")" + subject + R"("})"),
            "refresh-" + subject,
            expires_at,
            subject + "@example.com",
            "relay",
            "https://auth.example",
            "pk"};
  }
  static std::string session_text(const OAuthTokens& t) { return dump_json(session_json(session_from_tokens(t))); }
  std::optional<Session> cached() { return app.state<SessionState>().get(); }
};

TEST_F(SessionTest, AnUnexpiredRecordIsAnsweredAndCachedWithoutTouchingTheStatus) {
  const auto first = record("u1", kTestNow + 60);
  put_record(first);
  EXPECT_EQ(call("get_session"), (Answer{true, session_text(first)}));
  EXPECT_TRUE(std::holds_alternative<Disconnected>(app.state<AuthState>().get()));
  // The cache answers while it is unexpired, whatever the store holds now.
  put_record(record("u2", kTestNow + 60));
  EXPECT_EQ(call("get_session"), (Answer{true, session_text(first)}));
  EXPECT_TRUE(page.log.empty());
  EXPECT_EQ(tray_looks(), 1u);
}

TEST_F(SessionTest, ACacheExpiringNowReadsTheStore) {
  const auto first = record("u1", kTestNow + 10);
  put_record(first);
  ASSERT_EQ(call("get_session"), (Answer{true, session_text(first)}));
  const auto second = record("u2", kTestNow + 100);
  put_record(second);
  now = kTestNow + 10;  // expires_at == now counts as expired
  EXPECT_EQ(call("get_session"), (Answer{true, session_text(second)}));
  EXPECT_EQ(cached()->user.id, "u2");
}

TEST_F(SessionTest, AnExpiredRecordAnswersNullAndStays) {
  const auto old = record("u1", kTestNow);
  put_record(old);
  EXPECT_EQ(call("get_session"), kNull);
  EXPECT_EQ(stored(), old);
  EXPECT_FALSE(cached());
}

TEST_F(SessionTest, StoreTroubleAnswersNullAndClearsTheCache) {
  struct Case {
    const char* name;
    std::function<void(SessionTest&)> spoil;
  };
  const Case cases[] = {
      {"no record", [](SessionTest& t) { (void)delete_tokens(&t.store); }},
      {"unreadable record",
       [](SessionTest& t) {
         auto entry = t.store.entry(kTokenService, kTokenUser);
         (void)t.store.write(*entry, R"({"access_token":"a"})");
       }},
      {"store out of reach", [](SessionTest& t) { t.store.memory.set_faults({.unreachable_on_read = true}); }},
      {"no store", [](SessionTest& t) { t.app.services().credentials = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.services().credentials = &store;
    store.memory.set_faults({});
    now = kTestNow;
    put_record(record("u1", kTestNow + 5));
    ASSERT_EQ(call("get_session").ok, true);
    ASSERT_TRUE(cached());
    now = kTestNow + 5;
    c.spoil(*this);
    EXPECT_EQ(call("get_session"), kNull);
    EXPECT_FALSE(cached());
    app.state<RateLimitState>().replace({});
  }
}

TEST_F(SessionTest, TheEleventhCallWithinASecondIsRefused) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(call("get_session"), kNull) << i;
  EXPECT_EQ(call("get_session"), (Answer{false, "rate-limited: max 10 calls/sec for `get_session`"}));
}

TEST_F(SessionTest, SignOutForgetsEverythingSignedInOrNot) {
  struct Case {
    const char* name;
    bool signed_in;
    bool by_tray;
  };
  const Case cases[] = {
      {"signed in, command", true, false}, {"signed out, command", false, false}, {"signed in, tray", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page.log.clear();
    app.state<RateLimitState>().replace({});
    if (c.signed_in) {
      const auto tokens = record("u1", kTestNow + 60);
      put_record(tokens);
      app.state<SignInState>().commit_sign_in(app.state<SignInState>().begin_sign_in(),
                                              [&] { write_signed_in(app, tokens); });
    }
    const size_t looks_before = tray_looks();
    const auto taken_effect = app.state<SignInState>().generation();
    if (c.by_tray) {
      trays.handler("sign_out");
      // Off the main thread: done once it has taken effect before and after the removal.
      pump_until([&] { return app.state<SignInState>().generation() == taken_effect + 2; });
    } else {
      EXPECT_EQ(call("sign_out"), kNull);
    }
    main.run_pending();
    EXPECT_EQ(page.log,
              (std::vector<std::string>{R"(cloud-auth-changed {"type":"Disconnected"})", "session-changed null"}));
    EXPECT_EQ(tray_looks(), looks_before + 1);
    EXPECT_EQ(tray_tooltip_now(), kSignedOutTip);
    EXPECT_FALSE(store.secret());
    EXPECT_FALSE(cached());
    EXPECT_TRUE(std::holds_alternative<Disconnected>(app.state<AuthState>().get()));
  }
}

TEST_F(SessionTest, StatusEventsKeepTheirKeyOrder) {
  ASSERT_TRUE(emit_cloud_auth_changed(app, Connected{"ada@example.com", "relay", 1234}));
  ASSERT_TRUE(emit_cloud_auth_changed(app, AuthError{"Authentication failed: x"}));
  main.run_pending();
  EXPECT_EQ(
      page.log,
      (std::vector<std::string>{
          R"(cloud-auth-changed {"type":"Connected","email":"ada@example.com","provider":"relay","expires_at":1234})",
          R"(cloud-auth-changed {"type":"Error","message":"Authentication failed: x"})"}));
}

// Which paths may still take effect when several finish in some order.
TEST_F(SessionTest, LateResultsGiveWayToNewerSignInsAndSignOuts) {
  auto& sign_in = app.state<SignInState>();
  const auto nothing = [] {};
  // A failed sign-in still reports after an older sign-in took effect, not after a newer one
  // or a sign-out.
  const auto older = sign_in.begin_sign_in();
  const auto failing = sign_in.begin_sign_in();
  ASSERT_TRUE(sign_in.commit_sign_in(older, nothing));
  EXPECT_TRUE(sign_in.commit_sign_in_failure(failing, nothing));
  const auto newer = sign_in.begin_sign_in();
  ASSERT_TRUE(sign_in.commit_sign_in(newer, nothing));
  EXPECT_FALSE(sign_in.commit_sign_in_failure(failing, nothing));
  const auto before_sign_out = sign_in.begin_sign_in();
  sign_in.commit_sign_out(nothing);
  EXPECT_FALSE(sign_in.commit_sign_in_failure(before_sign_out, nothing));

  // A redraw asked for after a commit is no longer wanted once a sign-out took effect.
  const auto committed = sign_in.commit_sign_in(sign_in.begin_sign_in(), nothing);
  ASSERT_TRUE(committed);
  const auto still_signed_in = sign_in.unchanged_since(*committed);
  EXPECT_TRUE(still_signed_in());
  perform_sign_out(app, app.state<SessionState>());
  EXPECT_FALSE(still_signed_in());
  const size_t looks = tray_looks();
  refresh_tray(app, true, still_signed_in);
  EXPECT_EQ(tray_looks(), looks);
  EXPECT_EQ(tray_tooltip_now(), testing::kSignedOutTip);
}

// A keyring whose unlock prompt stays open holds every store call that reaches it. Should one of
// them wait on the test's own thread, which plays the page's and the tray's main thread, the
// prompt is answered as dismissed after a while, so the test fails instead of hanging.
class PromptTimeout {
 public:
  explicit PromptTimeout(testing::HoldingCredentials& store)
      : thread_([this, &store] {
          std::unique_lock lock(mutex_);
          if (cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
          store.memory.set_faults({.locked = true});
          store.let_through(Op::Read);
          store.let_through(Op::Remove);
        }) {}
  ~PromptTimeout() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  using Op = testing::HoldingCredentials::Op;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The record sits in a locked keyring: every read and removal waits on the unlock prompt until
// the user unlocks it or dismisses it, meanwhile the launcher starts its restore, the page asks
// for the session and the user may sign out.
struct PromptCase {
  const char* name;
  bool unlocked;         // else dismissed
  const char* sign_out;  // while the prompt is open: "page", "tray" or none
  bool session;          // get_session answers the session, else see `error`
  const char* error;     // its error text, else null
  bool connected;        // the restore took effect: cloud-auth-changed, tray signed in
  bool record_kept;
  bool later_session;  // a later get_session, the store answering again, gets the session
  int later_reads;     // store reads it (and the restore it starts) make
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class UnlockPromptTest : public SessionTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(UnlockPromptTest, TheStoreWaitsOffTheMainThreadAndTheAnswerDecides) {
  using Op = testing::HoldingCredentials::Op;
  const PromptCase& c = GetParam();
  const auto tokens = record("u1", kTestNow + 600);
  put_record(tokens);
  store.hold(Op::Read);
  store.hold(Op::Remove);
  auto& sign_in = app.state<SignInState>();
  std::optional<std::future<void>> restore;
  std::shared_ptr<std::optional<Answer>> asked, signed_out;
  {
    const PromptTimeout timeout(store);
    restore = start_task(restore_session(app));
    pump_until([&] { return store.waiting(Op::Read) == 1; });

    // The page's call returns at once and joins the read under way: one prompt, not two.
    asked = start_call("get_session");
    EXPECT_EQ(store.waiting(Op::Read), 1) << "get_session waited for the store on the main thread";
    main.run_pending();
    EXPECT_FALSE(asked->has_value());
    EXPECT_EQ(store.calls(Op::Read), 1);

    // Sign-out takes effect at once, though the record's removal waits for the prompt too.
    if (c.sign_out != nullptr) {
      if (std::string(c.sign_out) == "page") {
        signed_out = start_call("sign_out");
      } else {
        trays.handler("sign_out");
        EXPECT_EQ(store.calls(Op::Remove) - store.waiting(Op::Remove), 0)
            << "the tray's sign-out waited for the store on the main thread";
      }
      pump_until([&] { return page.log.size() == 2 && store.waiting(Op::Remove) == 1; });
      EXPECT_EQ(page.log,
                (std::vector<std::string>{R"(cloud-auth-changed {"type":"Disconnected"})", "session-changed null"}));
      EXPECT_EQ(tray_tooltip_now(), kSignedOutTip);
    }

    store.memory.set_faults({.locked = !c.unlocked});
    store.let_through(Op::Read);
    store.let_through(Op::Remove);
    pump_until([&] {
      return asked->has_value() && restore->wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
             (signed_out == nullptr || signed_out->has_value()) && (c.sign_out == nullptr || sign_in.generation() == 2);
    });
  }
  main.run_pending();
  const Answer expected = c.session ? Answer{true, session_text(tokens)} : c.error ? Answer{false, c.error} : kNull;
  EXPECT_EQ(**asked, expected);
  if (signed_out) {
    EXPECT_EQ(**signed_out, kNull);
  }
  std::vector<std::string> events;
  if (c.sign_out != nullptr)
    events = {R"(cloud-auth-changed {"type":"Disconnected"})", "session-changed null"};
  else if (c.connected)
    events = {R"(cloud-auth-changed {"type":"Connected","email":"u1@example.com","provider":"relay","expires_at":)" +
              std::to_string(kTestNow + 600) + "}"};
  EXPECT_EQ(page.log, events);
  EXPECT_EQ(tray_tooltip_now(), c.sign_out != nullptr ? kSignedOutTip : c.connected ? kSignedInTip : "first look");
  EXPECT_EQ(stored().has_value(), c.record_kept);
  EXPECT_EQ(cached().has_value(), c.session);

  // Later the keyring answers at once (unlocked meanwhile, or the page's Retry was unlocked).
  store.memory.set_faults({});
  page.log.clear();
  const int reads = store.calls(Op::Read);
  app.state<RateLimitState>().replace({});
  EXPECT_EQ(call("get_session"), c.later_session ? (Answer{true, session_text(tokens)}) : kNull);
  if (c.later_session && !c.connected) {
    // What the start-up restore could not do is done now.
    pump_until([&] { return page.log.size() == 1 && tray_tooltip_now() == kSignedInTip; });
    EXPECT_TRUE(std::holds_alternative<Connected>(app.state<AuthState>().get()));
  }
  EXPECT_EQ(store.calls(Op::Read) - reads, c.later_reads);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnlockPromptTest,
    ::testing::Values(PromptCase{"unlocked", true, nullptr, true, nullptr, true, true, true, 0},
                      PromptCase{"dismissed", false, nullptr, false, kKeyringLocked, false, true, true, 2},
                      PromptCase{"page sign-out, then unlocked", true, "page", false, nullptr, false, false, false, 1},
                      PromptCase{"page sign-out, then dismissed", false, "page", false, nullptr, false, true, false, 0},
                      PromptCase{"tray sign-out, then dismissed", false, "tray", false, nullptr, false, true, false,
                                 0}),
    [](const auto& info) {
      std::string name;
      for (const char ch : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      return name;
    });

// A start whose browser did not open takes back only its own mark.
TEST_F(SessionTest, AFailedRelayStartLeavesOtherStartsPending) {
  auto& sign_in = app.state<SignInState>();
  const auto tick = [this] { steady = steady.load() + std::chrono::seconds(1); };
  struct Case {
    const char* name;
    bool consumed_between;  // a callback took the first start's mark before the second start
    bool first_fails;       // else the second fails
    bool pending_after;
  };
  const Case cases[] = {
      {"second fails", false, false, true},
      {"first fails after the second started", false, true, true},
      {"second fails after a callback took the first", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)sign_in.take_pending_relay();
    const auto first = sign_in.note_relay_started();
    tick();
    if (c.consumed_between) {
      ASSERT_TRUE(sign_in.take_pending_relay());
    }
    const auto second = sign_in.note_relay_started();
    tick();
    sign_in.forget_relay(c.first_fails ? first : second);
    EXPECT_EQ(sign_in.take_pending_relay(), c.pending_after);
  }
}

}  // namespace
}  // namespace tessary
