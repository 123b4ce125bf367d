// Session restore, the token refresh and the refresh loop against the account server's
// authentication service over HTTPS, with a fake clock and a sleeper the test wakes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>

#include "src/account/auth.hpp"
#include "src/account/session.hpp"
#include "src/app/startup.hpp"
#include "src/app/tray.hpp"
#include "support/account_server.hpp"
#include "support/fake_main_thread.hpp"
#include "support/hive.hpp"
#include "support/ports.hpp"
#include "support/proxy_env.hpp"
#include "support/recording_services.hpp"

namespace tessary {
namespace {

using testing::AccountServer;
using Kind = RefreshError::Kind;

// Drives the account code's token refresh, session restore, single refresh pass, waiting loop and
// startup setup against a local account server, then checks what was sent, what the credential
// store holds afterwards, which events the page received and how the tray looks. The Refresh
// fixture builds an App with its auth, session and sign-in states and wires in an in-memory
// credential store, an event log and a recording tray host. It also gives the sign-in state a
// clock that reads the atomic `now` and a sleeper the test wakes by hand. A task runs on the
// shared runtime through start, and finish pumps the fake main thread until the task's future is
// ready, so work it posted there is visible to the assertions. Races with sign-out and sign-in are
// staged with gated server paths and the store's before-write and before-remove hooks.
constexpr std::int64_t kNow = 1'700'000'000;
// Largest expiry. ReadsTheAnswer expects a lifetime of exactly this many seconds to give this
// expiry, so the check never computes kNow + kMax, which would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Tooltips for the signed-in and signed-out tray looks; tests compare them with the tooltip of the
// last recorded look.
const std::string kSignedIn = "Tessary \xE2\x80\x94 Signed in";
const std::string kSignedOut = "Tessary \xE2\x80\x94 Signed out";
// The exact line a pass delivers when it declares the session expired. It is glued from three
// literals because a raw string cannot hold the hex escape between the two JSON parts.
const std::string kExpiredLine = R"(cloud-auth-changed {"type":"Error","message":"Session expired )"
                                 "\xE2\x80\x94"
                                 R"( sign in again"})";

// The token record's one entry in memory. A write can be refused, or something run just before
// it lands (as another thread would).
class MemoryCredentials : public platform::CredentialStore {
 public:
  // Builds the entry from the given service and user without consulting any state, so a lookup
  // never fails here.
  Result<platform::CredentialEntry> entry(std::string_view service, std::string_view user) override {
    return platform::CredentialEntry{std::string(service), std::string(user)};
  }
  Status<> write(const platform::CredentialEntry&, std::string_view secret) override {
    // The hook is taken out and cleared under the lock but run after the lock is released. A hook
    // that signs out reaches remove, which takes the same mutex, so running it under the lock
    // would deadlock.
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      // A refused write returns before the hook is taken, so the hook stays armed and the old
      // secret stays as it was.
      if (refuse_writes) return err("the test store refuses");
      hook = std::exchange(before_write, {});
    }
    // The hook runs before the secret lands, so whatever it does (a sign-out, say) has already
    // happened when the refresh's write completes.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    secret_ = std::string(secret);
    return ok_unit;
  }
  Result<std::string, platform::CredentialError> read(const platform::CredentialEntry&) override {
    std::lock_guard lock(mutex_);
    // Every call is counted, failed ones included. The loop tests use the count to tell a pass
    // that only looked at the record from one that did more.
    ++reads_;
    // An empty entry gives a Missing error rather than an empty secret.
    if (!secret_) return Err{platform::CredentialError{platform::CredentialError::Kind::Missing, "no such entry"}};
    return *secret_;
  }
  Status<platform::CredentialError> remove(const platform::CredentialEntry&) override {
    // The same take-then-run pattern as write. ARefreshWithinTheSignOutsDeleteIsUndone uses it to
    // run a whole refresh pass before the secret is dropped.
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(before_remove, {});
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    // Removing an entry that is already gone reports Missing, and nothing else changes.
    if (!secret_) return Err{platform::CredentialError{platform::CredentialError::Kind::Missing, "no such entry"}};
    secret_.reset();
    return ok_unit;
  }

  // Stores raw text, or empties the entry when given nullopt. This lets a case store text that
  // does not parse as a record.
  void put_text(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(text);
  }
  void put(const OAuthTokens& tokens) { put_text(tokens_to_json(tokens)); }
  std::optional<std::string> text() {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  // Text that does not parse yields nullopt, the same as an empty entry. Tests that must tell
  // these two apart compare text() instead.
  std::optional<OAuthTokens> record() {
    auto t = text();
    if (!t) return std::nullopt;
    auto parsed = tokens_from_json(*t);
    return parsed ? std::optional(parsed.value()) : std::nullopt;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  bool refuse_writes = false;
  // One-shot hooks: each is cleared when taken, so it fires for the next write or remove only.
  std::function<void()> before_write;
  std::function<void()> before_remove;

 private:
  std::mutex mutex_;
  std::optional<std::string> secret_;
  int reads_ = 0;
};

// A sleep that lasts until the test wakes it; every length asked for is written down.
class ManualSleeper {
 public:
  Task<void> sleep(std::chrono::seconds d) {
    // Records the requested length and parks asio's completion handler. The awaiting coroutine
    // stays suspended until wake posts that handler.
    auto park = [this, d](auto handler) {
      std::lock_guard lock(mutex_);
      asked_.push_back(d);
      // WaiterFor erases the handler's type so one unique_ptr can hold whatever handler
      // async_initiate passes. There is a single slot, so only the most recently parked sleep can
      // be woken.
      waiting_ = std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(park), asio::use_awaitable);
  }
  std::vector<std::chrono::seconds> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Ends the sleep under way.
  void wake() {
    // The waiter is moved out under the lock and resumed after it is released. With no parked
    // sleep this throws, so tests call it only after sleeps(n) has seen the next sleep recorded.
    std::unique_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      waiter = std::move(waiting_);
    }
    if (waiter == nullptr) throw std::logic_error("nobody sleeps");
    waiter->resume();
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    // Posting rather than calling the handler lets the coroutine continue on the handler's
    // associated executor instead of inside the test thread's call to wake.
    void resume() override { asio::post(std::move(handler)); }
    Handler handler;
  };
  std::mutex mutex_;
  std::vector<std::chrono::seconds> asked_;
  std::unique_ptr<Waiter> waiting_;
};

// Events as the page gets them: "<name> <payload text>".
struct EventLog : platform::EventSink {
  // Joins name and payload with one space, giving lines such as "session-changed null".
  void deliver(const std::string& name, const std::string& payload) override { lines.push_back(name + " " + payload); }
  std::vector<std::string> lines;
};

// ordered_json keeps the keys in the order type, email, provider, expires_at. The expected line is
// compared byte for byte with what was delivered, so that order has to match.
std::string connected_line(const std::string& email, const std::string& provider, std::int64_t expires_at) {
  return "cloud-auth-changed " +
         dump_json(
             ordered_json{{"type", "Connected"}, {"email", email}, {"provider", provider}, {"expires_at", expires_at}});
}
const std::string kSessionChanged = "session-changed null";

// Whether a text holds any of the test's token texts (all of them contain "secret"); the text
// itself is never printed.
bool holds_token_text(const std::string& text) { return text.find("secret") != std::string::npos; }

class Refresh : public ::testing::Test {
 protected:
  // The sign-in state's clock reads wall time in seconds from `now`, takes steady time from the
  // real clock, and sleeps through the manual sleeper. This is how every test controls both expiry
  // checks and the loop's waits.
  Refresh() : app(build_app_config(), {}) {
    app.manage<AuthState>();
    app.manage<SessionState>();
    app.manage<SignInState>(SessionClock{[this] { return now.load(); }, [] { return std::chrono::steady_clock::now(); },
                                         [this](std::chrono::seconds d) { return sleeper.sleep(d); }});
    app.services().main_thread = &main;
    app.services().events = &events;
    app.services().trays = &trays;
    app.services().credentials = &store;
    app.services().resource_dir = resources.path();
    // Both icon files must exist under the resource directory before load_tray_icon runs. Only
    // their presence matters, not their bytes.
    for (const char* name : {"tray-gray.png", "tray-green.png"})
      testing::write_file(resources.path() / "icons" / "tray" / name, "png bytes");
    // The tray starts in the look built for false, before follow_session_in_tray is hooked up.
    // Tests count tray looks relative to a snapshot taken after this point.
    const platform::TrayLook look{*load_tray_icon(app, false), tray_tooltip(false), build_tray_menu(app, false)};
    (void)trays.create_tray(kTrayId, look, [](const std::string&) {});
    follow_session_in_tray(app);
  }

  void SetUp() override {
    // The server is reached through the product domain, so a build whose domain is not a loopback
    // name cannot run these tests. The server is created here rather than in the constructor, so a
    // skipped test never starts it.
    if (!testing::product_domain_is_loopback())
      GTEST_SKIP() << "the product domain " TESSARY_PRODUCT_DOMAIN " is not a *.localhost name (see scripts/test)";
    server = std::make_unique<AccountServer>();
  }

  // A record of the test user whose refresh token `refresh` the server knows.
  OAuthTokens record(const std::string& refresh, std::int64_t expires_at,
                     std::optional<std::string> base = std::nullopt) {
    // The server accepts a refresh token only once it has been added here; a record built with any
    // other token is refused. The key "pk-test" is the one the server accepts, and a different key
    // draws 401, as the "empty counts as set" case shows.
    server->add_refresh_token(refresh);
    return {"at-secret-old", refresh, expires_at, "ada@example.com", std::nullopt, base ? *base : server->auth_url(),
            "pk-test"};
  }
  // A base URL where nothing listens.
  static std::string closed_base() {
    // The port is free on loopback, so a connection there is refused rather than answered, which
    // gives the "nobody listens" outcome.
    return "https://account." TESSARY_PRODUCT_DOMAIN ":" + std::to_string(testing::unused_loopback_port());
  }

  template <class T>
  static Task<void> settle(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  }
  template <class T>
  std::future<T> start(Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // The completion handler only forwards an exception; on success settle has already set the
    // value. Both the handler and settle hold the promise through the shared_ptr, so it outlives
    // this call.
    asio::co_spawn(Runtime::shared().executor(), settle(std::move(task), promise), [promise](std::exception_ptr e) {
      if (e) promise->set_exception(e);
    });
    return future;
  }
  // Pumps the main thread until the task has ended, then delivers what it queued.
  template <class T>
  T finish(std::future<T>& f) {
    // Runs queued main-thread work while waiting and gives up after 60 seconds. run_pending then
    // delivers anything queued last, so events and tray looks are complete before the result is
    // read.
    if (!main.pump_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(60)))
      throw std::runtime_error("the task did not end");
    main.run_pending();
    return f.get();
  }
  template <class T>
  T run(Task<T> task) {
    auto f = start(std::move(task));
    return finish(f);
  }

  // Signed in as a refresh would leave it, with the tray in the signed-in look.
  void sign_in_states(const OAuthTokens& tokens) {
    write_signed_in(app, tokens);
    refresh_tray(app, true);
  }
  std::vector<platform::TrayLook> looks() { return trays.tray()->looks(); }
  // The auth state rendered as the JSON the page sees, e.g. {"type":"Disconnected"}.
  std::string status() { return dump_json(status_json(app.state<AuthState>().get())); }

  // These environment variables are unset for every test, so a developer's shell cannot supply a
  // URL or key. Cases that need them set their own values.
  testing::CleanProxyEnv no_proxies;
  testing::ScopedEnv env_url{"NEXT_PUBLIC_SUPABASE_URL", std::nullopt};
  testing::ScopedEnv env_publishable{"NEXT_PUBLIC_SUPABASE_PUBLISHABLE_KEY", std::nullopt};
  testing::ScopedEnv env_anon{"NEXT_PUBLIC_SUPABASE_ANON_KEY", std::nullopt};
  testing::TestHive hive;
  testing::TempDir resources;
  testing::FakeMainThread main;
  testing::RecordingTrayHost trays{main};
  EventLog events;
  MemoryCredentials store;
  // Atomic because the clock lambda may read it on the runtime's threads while a test advances it,
  // as AShortLifetimeIsRefreshedEveryPass does.
  std::atomic<std::int64_t> now{kNow};
  ManualSleeper sleeper;
  std::unique_ptr<AccountServer> server;
  // Declared last, so it is built after every service it holds pointers to and destroyed before
  // them.
  App app;
};

TEST_F(Refresh, SendsTheStoredRefreshTokenAndStoresTheNewPair) {
  OAuthTokens old = record("rt-secret-1", kNow - 10);
  old.provider = "github";
  store.put(old);
  auto fresh = run(refresh_tokens(app, old));
  ASSERT_TRUE(fresh.ok()) << fresh.error().text;

  // Exactly one request: a POST to the token path with grant_type=refresh_token, the record's key
  // in the apikey header and a JSON body that holds only the refresh token.
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/auth-service/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(requests[0].apikey, "pk-test");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_TRUE(requests[0].body == R"({"refresh_token":"rt-secret-1"})");

  EXPECT_NE(fresh->access_token, old.access_token);
  EXPECT_NE(fresh->refresh_token, old.refresh_token);
  // The new expiry is the fake clock's now plus the server's default lifetime of 3600 seconds. The
  // e-mail, provider, URL and key are carried over from the old record.
  EXPECT_EQ(fresh->expires_at, kNow + 3600);
  EXPECT_EQ(fresh->user_email, "ada@example.com");
  EXPECT_EQ(fresh->provider, "github");
  EXPECT_EQ(fresh->supabase_url, server->auth_url());
  EXPECT_EQ(fresh->supabase_publishable_key, "pk-test");
  EXPECT_TRUE(store.record() == *fresh);
  // The refresh alone touches neither state.
  EXPECT_EQ(status(), R"({"type":"Disconnected"})");
  EXPECT_FALSE(app.state<SessionState>().get().has_value());
  EXPECT_TRUE(events.lines.empty());

  // The service rotates: the old token is refused from then on, the new one works.
  store.put(old);
  auto reused = run(refresh_tokens(app, old));
  ASSERT_FALSE(reused.ok());
  EXPECT_EQ(reused.error().text, "Refresh returned status 400 Bad Request");
  EXPECT_EQ(reused.error().kind, Kind::Refused);
  store.put(*fresh);
  auto again = run(refresh_tokens(app, *fresh));
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_TRUE(store.record() == *again);
}

TEST_F(Refresh, ServiceAddressAndKeyFromTheRecordElseTheEnvironment) {
  struct Case {
    const char* name;
    // "{auth}" is replaced by the running server's URL and "{closed}" by a base where nothing
    // listens; see fill.
    std::optional<std::string> url, key;  // in the record; "{auth}" is the service
    std::optional<std::string> env_url, env_publishable, env_anon;
    std::optional<std::string> sent_key;  // none: nothing was sent
    std::string error;                    // empty: refreshed
  };
  // A missing URL or key stops before any request and has this text.
  const std::string missing = "Auth refresh configuration missing; sign in again";
  // How to read a row: in "record first" the environment points at the closed port, so success
  // shows the record's URL and key win. In "empty record url" the record's empty string falls
  // through to the environment. In "empty counts as set" the empty publishable key is chosen over
  // the anon key and sent empty, so the server answers 401. In "base ending in /" the slash is
  // kept and doubled in the path, giving 404.
  const Case cases[] = {
      {"record first", "{auth}", "pk-test", "{closed}", "pk-env", "pk-anon", "pk-test", ""},
      {"environment", std::nullopt, std::nullopt, "{auth}", "pk-test", "pk-anon", "pk-test", ""},
      {"empty record url", "", "pk-test", "{auth}", std::nullopt, std::nullopt, "pk-test", ""},
      {"anon key second", "{auth}", std::nullopt, std::nullopt, std::nullopt, "pk-test", "pk-test", ""},
      {"non-Unicode counts as unset", "{auth}", "", std::nullopt, "pk-\xff", "pk-test", "pk-test", ""},
      {"empty counts as set", "{auth}", std::nullopt, std::nullopt, "", "pk-test", "",
       "Refresh returned status 401 Unauthorized"},
      {"base ending in /", "{auth}/", "pk-test", std::nullopt, std::nullopt, std::nullopt, "pk-test",
       "Refresh returned status 404 Not Found"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, missing},
      {"no key", "{auth}", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, missing},
      {"no url", "", "pk-test", std::nullopt, "pk-test", "pk-test", std::nullopt, missing},
  };
  const std::string closed = closed_base();
  const auto fill = [&](std::optional<std::string> v) {
    // substr(6) drops the six characters of "{auth}" and keeps the rest, so "{auth}/" becomes the
    // server URL with a trailing slash.
    if (v && v->starts_with("{auth}")) return std::optional(server->auth_url() + v->substr(6));
    if (v == "{closed}") return std::optional(closed);
    return v;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv url("NEXT_PUBLIC_SUPABASE_URL", fill(c.env_url));
    testing::ScopedEnv publishable("NEXT_PUBLIC_SUPABASE_PUBLISHABLE_KEY", c.env_publishable);
    testing::ScopedEnv anon("NEXT_PUBLIC_SUPABASE_ANON_KEY", c.env_anon);
    // Each case registers its own refresh token, so one case's rotation cannot affect the next.
    OAuthTokens old = record("rt-secret-config-" + std::to_string(n++), kNow);
    old.supabase_url = fill(c.url);
    old.supabase_publishable_key = c.key;
    store.put(old);
    const auto before = server->requests().size();
    auto fresh = run(refresh_tokens(app, old));
    const auto requests = server->requests();
    if (c.sent_key) {
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back().apikey, *c.sent_key);
      if (std::string(c.name) == "base ending in /") {
        EXPECT_EQ(requests.back().target, "/auth-service//auth/v1/token?grant_type=refresh_token");
      }
    } else {
      EXPECT_EQ(requests.size(), before);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(fresh.ok()) << fresh.error().text;
      // What was used is stored, also when it came from the environment.
      EXPECT_EQ(fresh->supabase_url, server->auth_url());
      EXPECT_EQ(fresh->supabase_publishable_key, *c.sent_key);
      EXPECT_TRUE(store.record() == *fresh);
    } else {
      ASSERT_FALSE(fresh.ok());
      EXPECT_EQ(fresh.error().text, c.error);
      // A missing configuration is Unreachable: nothing was sent and the token was not judged.
      // Every answer the server gives in this table is Refused. In both cases the stored record is
      // left as it was.
      EXPECT_EQ(fresh.error().kind, c.error == missing ? Kind::Unreachable : Kind::Refused);
      EXPECT_TRUE(store.record() == old);
    }
  }
}

TEST_F(Refresh, ReadsTheAnswer) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: refreshed; a text ending in ": " is a prefix
    Kind kind;
    std::int64_t lifetime;  // of a refreshed record
  };
  // A successful body. An empty expires_in argument leaves the field out, and any other text is
  // inserted as the raw JSON value.
  const auto pair = [](const std::string& expires_in) {
    return R"({"access_token":"at-secret-new","token_type":"bearer","refresh_token":"rt-secret-new")" +
           (expires_in.empty() ? std::string() : R"(,"expires_in":)" + expires_in) + R"(,"user":{"id":"u"}})";
  };
  const std::string parse = "Failed to parse refresh response: ";
  const std::string no_access = "No access_token in refresh response";
  const std::string no_refresh = "No refresh_token in refresh response";
  // In this table 401 and 403 are Refused, while 5xx, 429, 408 and the unknown 599 are
  // Unreachable. A 2xx whose body does not parse, or that lacks a string token, is Refused. For
  // the lifetime, a non-integer, a string, null, a missing field or a value beyond int64 give
  // 3600; 60, -30 and the int64 maximum are kept as given.
  const Case cases[] = {
      {401, R"({"error":"invalid_grant"})", "Refresh returned status 401 Unauthorized", Kind::Refused, 0},
      {403, "{}", "Refresh returned status 403 Forbidden", Kind::Refused, 0},
      // Try later: no word on the token.
      {599, "{}", "Refresh returned status 599 <unknown status code>", Kind::Unreachable, 0},
      {500, pair("7200"), "Refresh returned status 500 Internal Server Error", Kind::Unreachable, 0},
      {429, "{}", "Refresh returned status 429 Too Many Requests", Kind::Unreachable, 0},
      {408, "{}", "Refresh returned status 408 Request Timeout", Kind::Unreachable, 0},
      {200, "<html>at-secret-page</html>", parse, Kind::Refused, 0},
      {200, "", parse, Kind::Refused, 0},
      {200, R"({"refresh_token":"rt-secret-new"})", no_access, Kind::Refused, 0},
      {200, R"({"access_token":7,"refresh_token":"rt-secret-new"})", no_access, Kind::Refused, 0},
      {200, R"(["at-secret-new"])", no_access, Kind::Refused, 0},
      // Given twice, the token meant is unknown.
      {200, R"({"access_token":"at-secret-a","access_token":"at-secret-b","refresh_token":"rt-secret-new"})", no_access,
       Kind::Refused, 0},
      {200, R"({"access_token":"at-secret-new"})", no_refresh, Kind::Refused, 0},
      {200, R"({"access_token":"at-secret-new","refresh_token":{"t":"rt-secret-new"}})", no_refresh, Kind::Refused, 0},
      {201, pair("7200"), "", Kind::Refused, 7200},
      {200, pair("7200.0"), "", Kind::Refused, 3600},
      {200, pair(R"("7200")"), "", Kind::Refused, 3600},
      {200, pair("null"), "", Kind::Refused, 3600},
      {200, pair(""), "", Kind::Refused, 3600},
      {200, pair("60"), "", Kind::Refused, 60},
      {200, pair("-30"), "", Kind::Refused, -30},
      {200, pair("9223372036854775807"), "", Kind::Refused, kMax},
      {200, pair("9223372036854775808"), "", Kind::Refused, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " +
                 (c.error.empty() ? "lifetime " + std::to_string(c.lifetime) : c.error));
    // canned gives a base whose token path answers with this status and body, so the record's URL
    // decides what the refresh reads.
    const OAuthTokens old = record("rt-secret-old", kNow, server->canned(c.status, c.body));
    store.put(old);
    auto fresh = run(refresh_tokens(app, old));
    if (c.error.empty()) {
      ASSERT_TRUE(fresh.ok()) << fresh.error().text;
      EXPECT_EQ(fresh->access_token, "at-secret-new");
      EXPECT_EQ(fresh->refresh_token, "rt-secret-new");
      // now + lifetime, held at the largest time.
      EXPECT_EQ(fresh->expires_at, c.lifetime == kMax ? kMax : kNow + c.lifetime);
      EXPECT_TRUE(store.record() == *fresh);
      continue;
    }
    ASSERT_FALSE(fresh.ok());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(fresh.error().text.starts_with(c.error));
    } else {
      EXPECT_EQ(fresh.error().text, c.error);
    }
    EXPECT_EQ(fresh.error().kind, c.kind);
    // Cases put token-like text in bodies (such as the HTML page) to check that the error text
    // never echoes them.
    EXPECT_FALSE(holds_token_text(fresh.error().text)) << "the error text carries token text";
    EXPECT_TRUE(store.record() == old);
  }
}

TEST_F(Refresh, UnusableProxyVariablesAreNamedNeverQuoted) {
  // Only entries marked https are used, since the refresh request goes over HTTPS. The expected
  // text comes from unusable_proxy_text for that entry.
  for (const auto& p : testing::kUnusableProxies) {
    if (!p.https) continue;
    SCOPED_TRACE(p.variable);
    testing::ScopedEnv env(p.variable, p.value);
    const OAuthTokens old = record("rt-secret-old", kNow, server->auth_url());
    store.put(old);
    auto fresh = run(refresh_tokens(app, old));
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(fresh.error().text, "Refresh request failed: " + testing::unusable_proxy_text(p));
    EXPECT_EQ(fresh.error().kind, Kind::Unreachable);
    EXPECT_TRUE(store.record() == old);
  }
}

TEST_F(Refresh, NoAnswerIsUnreachable) {
  struct Case {
    const char* name;
    std::string base, key;
    std::string error;  // a prefix
  };
  // "no URL" gives a base that is not a URL. "key of two lines" holds a CR LF, and the request is
  // rejected while the apikey header is being built, which the unchanged request count below
  // confirms.
  const Case cases[] = {
      {"connection dropped", server->dropping(), "pk-test", "Refresh request failed: "},
      {"nobody listens", closed_base(), "pk-test", "Refresh request failed: "},
      {"no URL", "account service", "pk-test", "Refresh request failed: invalid URL: "},
      {"key of two lines", server->auth_url(), "pk-test\r\nX-Extra: 1",
       "Refresh request failed: invalid apikey header value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OAuthTokens old = record("rt-secret-old", kNow, c.base);
    old.supabase_publishable_key = c.key;
    store.put(old);
    const auto before = server->requests().size();
    auto fresh = run(refresh_tokens(app, old));
    ASSERT_FALSE(fresh.ok());
    EXPECT_TRUE(fresh.error().text.starts_with(c.error)) << fresh.error().text;
    EXPECT_EQ(fresh.error().kind, Kind::Unreachable);
    EXPECT_TRUE(store.record() == old);
    if (std::string(c.name) == "key of two lines") {
      EXPECT_EQ(server->requests().size(), before);
    }
  }
}

TEST_F(Refresh, StoreRefusalKeepsTheOldRecord) {
  // The server answers and rotates (one request is recorded), but the refused write gives
  // NotStored and leaves the old record. The error text wraps the store's own message.
  const OAuthTokens old = record("rt-secret-old", kNow);
  store.put(old);
  store.refuse_writes = true;
  auto fresh = run(refresh_tokens(app, old));
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().text, "Failed to store refreshed tokens: Store failed: the test store refuses");
  EXPECT_EQ(fresh.error().kind, Kind::NotStored);
  EXPECT_TRUE(store.record() == old);
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(Refresh, RestoreAtStartUp) {
  // Service chooses how the record's base behaves. Stored says whether the record was left as it
  // was, deleted or replaced by a refreshed one.
  enum class Service { Answers, Refuses, Drops, Closed, Unconfigured, Unavailable, Busy };
  enum class Stored { Kept, Deleted, Refreshed };
  struct Case {
    const char* name;
    std::optional<std::string> text;  // the stored text when no record is made
    std::int64_t left = 0;            // seconds until the record expires
    std::optional<std::string> email, provider;
    Service service = Service::Answers;
    std::vector<std::string> events;  // "{connected}" stands for the Connected line of the record
    Stored stored = Stored::Kept;
    bool signed_in = false;
  };
  // Only a record at or past expiry is refreshed: "expires now" (0 left) refreshes, while 1 left
  // is restored as stored. Only "refused" deletes the record. Drops, a closed port, a missing
  // configuration, 503 and 429 keep it and show nothing. Unreadable text is kept and sends
  // nothing.
  const Case cases[] = {
      {"unexpired", {}, 100, "ada@example.com", {}, Service::Answers, {"{connected}"}, Stored::Kept, true},
      {"unexpired, provider empty",
       {},
       1,
       "ada@example.com",
       "",
       Service::Answers,
       {"{connected}"},
       Stored::Kept,
       true},
      {"unexpired, no e-mail", {}, 100, {}, "github", Service::Answers, {"{connected}"}, Stored::Kept, true},
      {"expires now",
       {},
       0,
       "ada@example.com",
       {},
       Service::Answers,
       {"{connected}", kSessionChanged},
       Stored::Refreshed,
       true},
      {"expired a day ago",
       {},
       -86400,
       "ada@example.com",
       "",
       Service::Answers,
       {"{connected}", kSessionChanged},
       Stored::Refreshed,
       true},
      {"refused", {}, -10, "ada@example.com", {}, Service::Refuses, {}, Stored::Deleted},
      {"connection dropped", {}, -10, "ada@example.com", {}, Service::Drops, {}, Stored::Kept},
      {"nobody listens", {}, -10, "ada@example.com", {}, Service::Closed, {}, Stored::Kept},
      {"no configuration", {}, -10, "ada@example.com", {}, Service::Unconfigured, {}, Stored::Kept},
      // Answers that ask to try later say nothing against the token.
      {"service unavailable", {}, -10, "ada@example.com", {}, Service::Unavailable, {}, Stored::Kept},
      {"too many requests", {}, -10, "ada@example.com", {}, Service::Busy, {}, Stored::Kept},
      {"unreadable", "{not json", 0, {}, {}, Service::Answers, {}, Stored::Kept},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Auth state, session and event log are reset for each case. Tray looks and request counts are
    // taken as snapshots, because they accumulate across cases.
    app.state<AuthState>().replace(Disconnected{});
    app.state<SessionState>().clear();
    events.lines.clear();
    const auto looks_before = looks().size();
    const auto requests_before = server->requests().size();

    std::optional<OAuthTokens> old;
    if (c.text) {
      store.put_text(c.text);
    } else {
      old = record("rt-secret-restore-" + std::to_string(n++), kNow + c.left);
      // Refuses works through a token the server never learned; the other services work through
      // the record's URL.
      if (c.service == Service::Refuses) old->refresh_token = "rt-secret-unknown";
      if (c.service == Service::Drops) old->supabase_url = server->dropping();
      if (c.service == Service::Unavailable) old->supabase_url = server->canned(503, R"({"message":"down"})");
      if (c.service == Service::Busy) old->supabase_url = server->canned(429, R"({"message":"slow down"})");
      if (c.service == Service::Closed) old->supabase_url = closed_base();
      if (c.service == Service::Unconfigured) old->supabase_url.reset();
      old->user_email = c.email;
      old->provider = c.provider;
      store.put(*old);
    }
    const auto text_before = store.text();
    run(restore_session(app));

    const auto now_stored = store.record();
    std::vector<std::string> expected;
    for (const auto& line : c.events) {
      // The Connected line shows the refreshed record's expiry when a refresh happened, else the
      // old one. A missing provider is expected as "relay", but an empty one stays empty, because
      // value_or only fills nullopt.
      const auto& shown = c.stored == Stored::Refreshed ? now_stored : old;
      expected.push_back(line != "{connected}" ? line
                                               : connected_line(c.email.value_or(""), c.provider.value_or("relay"),
                                                                shown ? shown->expires_at : 0));
    }
    EXPECT_EQ(events.lines, expected);
    switch (c.stored) {
      case Stored::Kept: EXPECT_TRUE(store.text() == text_before); break;
      case Stored::Deleted: EXPECT_FALSE(store.text().has_value()); break;
      case Stored::Refreshed:
        ASSERT_TRUE(now_stored.has_value());
        EXPECT_EQ(now_stored->expires_at, kNow + 3600);
        EXPECT_NE(now_stored->refresh_token, old->refresh_token);
        EXPECT_EQ(now_stored->provider, c.provider);
        break;
    }
    const auto session = app.state<SessionState>().get();
    const auto all_looks = looks();
    if (c.signed_in) {
      ASSERT_TRUE(session.has_value());
      EXPECT_TRUE(session->access_token == store.record()->access_token);
      ASSERT_EQ(all_looks.size(), looks_before + 1);
      EXPECT_EQ(all_looks.back().tooltip, kSignedIn);
    } else {
      EXPECT_FALSE(session.has_value());
      EXPECT_EQ(status(), R"({"type":"Disconnected"})");
      EXPECT_EQ(all_looks.size(), looks_before);
    }
    // Only an expired record is sent to the service.
    const bool asked = c.left <= 0 && !c.text && c.service != Service::Unconfigured && c.service != Service::Closed;
    EXPECT_EQ(server->requests().size(), requests_before + (asked ? 1 : 0));
  }
}

TEST_F(Refresh, OnePassOfTheLoop) {
  enum class Service { Answers, Refuses, Drops, Unconfigured };
  enum class Effect { Nothing, Refreshed, Expired };
  struct Case {
    std::int64_t left;
    Service service;
    Effect effect;
  };
  // Refresh starts once 300 seconds or fewer are left: 301 does nothing and 300 refreshes. A
  // failure before expiry changes nothing (1 left and refused, 300 left and dropped). A failure at
  // or after expiry declares the session expired, as with 0 refused or -60 dropped.
  const Case cases[] = {
      {301, Service::Answers, Effect::Nothing},    {300, Service::Answers, Effect::Refreshed},
      {1, Service::Answers, Effect::Refreshed},    {-5, Service::Answers, Effect::Refreshed},
      {1, Service::Refuses, Effect::Nothing},      {300, Service::Drops, Effect::Nothing},
      {0, Service::Refuses, Effect::Expired},      {-60, Service::Drops, Effect::Expired},
      {0, Service::Unconfigured, Effect::Expired}, {-1, Service::Refuses, Effect::Expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + " s left, service " + std::to_string(static_cast<int>(c.service)));
    OAuthTokens old = record("rt-secret-pass", kNow + c.left);
    if (c.service == Service::Refuses) old.refresh_token = "rt-secret-unknown";
    if (c.service == Service::Drops) old.supabase_url = server->dropping();
    if (c.service == Service::Unconfigured) old.supabase_url.reset();
    store.put(old);
    // Puts auth, session and tray into the signed-in state, so there is a session for the pass to
    // replace or end.
    sign_in_states(old);
    events.lines.clear();
    const auto looks_before = looks().size();
    const auto reads_before = store.reads();
    const auto requests_before = server->requests().size();

    run(refresh_pass(app));

    const auto now_stored = store.record();
    switch (c.effect) {
      case Effect::Nothing:
        EXPECT_TRUE(events.lines.empty());
        EXPECT_TRUE(now_stored == old);
        // Unchanged means the auth status still equals the Connected status built from the old
        // record.
        EXPECT_EQ(status(), dump_json(status_json(connected_status(old))));
        break;
      case Effect::Refreshed:
        ASSERT_TRUE(now_stored.has_value());
        EXPECT_NE(now_stored->refresh_token, old.refresh_token);
        EXPECT_EQ(events.lines,
                  (std::vector<std::string>{connected_line("ada@example.com", "relay", kNow + 3600), kSessionChanged}));
        EXPECT_TRUE(app.state<SessionState>().get()->access_token == now_stored->access_token);
        break;
      case Effect::Expired:
        EXPECT_EQ(events.lines, (std::vector<std::string>{kExpiredLine, kSessionChanged}));
        EXPECT_FALSE(app.state<SessionState>().get().has_value());
        EXPECT_TRUE(now_stored == old);
        break;
    }
    // Only a declared expiry redraws the tray.
    const auto all_looks = looks();
    // A refresh does not add a tray look; only a declared expiry does, and that look is signed
    // out.
    ASSERT_EQ(all_looks.size(), looks_before + (c.effect == Effect::Expired ? 1 : 0));
    if (c.effect == Effect::Expired) {
      EXPECT_EQ(all_looks.back().tooltip, kSignedOut);
    }
    if (c.left > 300) {
      // One store read, nothing sent.
      EXPECT_EQ(store.reads(), reads_before + 1);
      EXPECT_EQ(server->requests().size(), requests_before);
    }
  }
}

TEST_F(Refresh, AnExpiredSessionIsDeclaredEveryPassUntilARefreshWorks) {
  // The record expired two minutes ago, and its token is one the server does not know until later
  // in the test.
  OAuthTokens old = record("rt-secret-known", kNow - 120);
  old.refresh_token = "rt-secret-later";  // not known to the service yet
  store.put(old);
  sign_in_states(old);
  events.lines.clear();
  const auto looks_before = looks().size();

  run(refresh_pass(app));
  run(refresh_pass(app));
  // Each failing pass declares the expiry again, with a new pair of lines and a new tray look; it
  // is not reported once only.
  EXPECT_EQ(events.lines, (std::vector<std::string>{kExpiredLine, kSessionChanged, kExpiredLine, kSessionChanged}));
  EXPECT_EQ(looks().size(), looks_before + 2);
  EXPECT_TRUE(store.record() == old);

  // Once the server knows the token, the next pass refreshes and reports Connected with the
  // 3600-second lifetime.
  server->add_refresh_token("rt-secret-later");
  events.lines.clear();
  run(refresh_pass(app));
  EXPECT_EQ(events.lines,
            (std::vector<std::string>{connected_line("ada@example.com", "relay", kNow + 3600), kSessionChanged}));
  EXPECT_EQ(status(), dump_json(status_json(connected_status(*store.record()))));
  // The tray keeps the signed-out look.
  EXPECT_EQ(looks().size(), looks_before + 2);
  EXPECT_EQ(looks().back().tooltip, kSignedOut);
}

TEST_F(Refresh, AShortLifetimeIsRefreshedEveryPass) {
  // This server's lifetime is 60 seconds, well under the 300-second threshold, so each new record
  // already needs a refresh on the next pass.
  AccountServer short_lived({.lifetime = 60});
  short_lived.add_refresh_token("rt-secret-short");
  store.put({"at-secret-old", "rt-secret-short", kNow + 30, "ada@example.com", {}, short_lived.auth_url(), "pk-test"});
  // Trace: pass 1 runs at kNow+60 on a record that expired at kNow+30 and stores kNow+120. Pass 2
  // runs at kNow+120 with 0 left and refreshes again, and so on. Each pass sends one request.
  for (int pass = 1; pass <= 3; ++pass) {
    now += 60;
    run(refresh_pass(app));
    EXPECT_EQ(short_lived.requests().size(), static_cast<size_t>(pass));
    EXPECT_EQ(store.record()->expires_at, now + 60);
  }
}

TEST_F(Refresh, TheLoopWaitsBeforeEveryPass) {
  // 100 seconds left is under the threshold, so the first pass the loop makes must refresh.
  store.put(record("rt-secret-loop", kNow + 100));
  auto loop = start(token_refresh_loop(app));
  // Waits until the loop has asked for its n-th sleep, i.e. until the pass before that sleep has
  // finished.
  const auto sleeps = [&](size_t n) { return main.pump_until([&] { return sleeper.asked().size() == n; }); };

  ASSERT_TRUE(sleeps(1));
  // The loop sleeps before its first pass; it has not read the store even once.
  EXPECT_EQ(store.reads(), 0);  // nothing before the first wait
  sleeper.wake();
  ASSERT_TRUE(sleeps(2));
  // Delivers the events the first pass queued on the main thread before they are compared.
  main.run_pending();
  EXPECT_EQ(events.lines,
            (std::vector<std::string>{connected_line("ada@example.com", "relay", kNow + 3600), kSessionChanged}));
  EXPECT_EQ(server->requests().size(), 1u);

  const auto reads = store.reads();
  sleeper.wake();
  ASSERT_TRUE(sleeps(3));
  // The refreshed record has 3600 seconds left, so the second pass reads the store once and sends
  // nothing.
  EXPECT_EQ(store.reads(), reads + 1);  // a fresh record: one look, no refresh
  EXPECT_EQ(server->requests().size(), 1u);
  // Every wait asked for is 60 seconds, including the one the loop is parked in now.
  EXPECT_EQ(sleeper.asked(), std::vector<std::chrono::seconds>(3, std::chrono::seconds(60)));
}

TEST_F(Refresh, SetupRestoresFirstAndStartsTheLoop) {
  // 1000 seconds left is above the refresh threshold, so the restore reports Connected with the
  // stored expiry and sends nothing.
  const OAuthTokens old = record("rt-secret-setup", kNow + 1000);
  store.put(old);
  setup(app);
  // Pumps until three things have happened: the restore's event was delivered, the tray shows the
  // signed-in look, and the loop is parked in its first sleep.
  ASSERT_TRUE(main.pump_until(
      [&] { return !events.lines.empty() && looks().back().tooltip == kSignedIn && sleeper.asked().size() == 1; }));
  EXPECT_EQ(events.lines, std::vector<std::string>{connected_line("ada@example.com", "relay", kNow + 1000)});
}

TEST_F(Refresh, SignOutDuringARefreshWins) {
  // The gated base holds the server's answer until gate "g" opens, which keeps the refresh in
  // flight during the sign-out.
  const OAuthTokens old = record("rt-secret-held", kNow, server->gated("g", server->auth_url()));
  store.put(old);
  sign_in_states(old);
  events.lines.clear();
  auto pass = start(refresh_pass(app));
  ASSERT_TRUE(main.pump_until([&] { return server->requests().size() == 1; }));

  // Sign-out happens while the server holds the request; after the gate opens the pass finishes
  // and must leave no trace.
  perform_sign_out(app, app.state<SessionState>());
  server->open_gate("g");
  finish(pass);

  EXPECT_FALSE(store.text().has_value());
  EXPECT_EQ(status(), R"({"type":"Disconnected"})");
  EXPECT_FALSE(app.state<SessionState>().get().has_value());
  // Only the sign-out's events appear; the refresh's answer adds no Connected line.
  EXPECT_EQ(events.lines, (std::vector<std::string>{R"(cloud-auth-changed {"type":"Disconnected"})", kSessionChanged}));
  EXPECT_EQ(looks().back().tooltip, kSignedOut);
}

TEST_F(Refresh, SignOutWhileTheRefreshStoresWins) {
  const OAuthTokens old = record("rt-secret-storing", kNow);
  store.put(old);
  // The hook signs out just before the refresh's write lands. This fake still stores the new
  // secret after the hook runs, so the empty store expected below must come from the refresh or
  // the sign-out, not from the store.
  store.before_write = [this] { perform_sign_out(app, app.state<SessionState>()); };
  auto fresh = run(refresh_tokens(app, old));
  ASSERT_FALSE(fresh.ok());
  EXPECT_EQ(fresh.error().kind, Kind::Superseded);
  EXPECT_FALSE(store.text().has_value());
}

TEST_F(Refresh, ASignInDuringARefreshKeepsItsRecord) {
  // false stores a newer record only; true also commits it as the signed-in state through the
  // sign-in state's begin/commit pair.
  for (const bool takes_effect : {false, true}) {
    SCOPED_TRACE(takes_effect ? "stored and in effect" : "stored");
    const std::string gate = takes_effect ? "in-effect" : "stored";
    const OAuthTokens old = record("rt-secret-before-" + gate, kNow, server->gated(gate, server->auth_url()));
    store.put(old);
    auto refresh = start(refresh_tokens(app, old));
    // Waits until the request carrying the old token has arrived, so the refresh has read the
    // store before the newer record is put in.
    ASSERT_TRUE(main.pump_until([&] {
      const auto r = server->requests();
      return !r.empty() && r.back().body.find(old.refresh_token) != std::string::npos;
    }));

    const OAuthTokens newer{"at-secret-signin", "rt-secret-signin", kNow + 3600, "bob@example.com", "relay",
                            server->auth_url(), "pk-test"};
    store.put(newer);
    auto& sign_in = app.state<SignInState>();
    if (takes_effect) sign_in.commit_sign_in(sign_in.begin_sign_in(), [&] { write_signed_in(app, newer); });
    server->open_gate(gate);
    auto fresh = finish(refresh);
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(fresh.error().kind, Kind::Superseded);
    // Superseded, and the newer record stays, in both variants.
    EXPECT_TRUE(store.record() == newer);
  }
}

TEST_F(Refresh, ARefusedRestoreKeepsARecordStoredMeanwhile) {
  // The record is expired and its token unknown, so the restore's refresh is refused. The gate
  // holds that refusal until a newer record has been stored.
  OAuthTokens old = record("rt-secret-x", kNow - 10, server->gated("g", server->auth_url()));
  old.refresh_token = "rt-secret-unknown";
  store.put(old);
  auto restore = start(restore_session(app));
  ASSERT_TRUE(main.pump_until([&] { return server->requests().size() == 1; }));
  const OAuthTokens newer{"at-secret-signin", "rt-secret-signin", kNow + 3600, "bob@example.com", "relay",
                          server->auth_url(), "pk-test"};
  store.put(newer);
  server->open_gate("g");
  finish(restore);
  // The refusal would delete the record, yet the record stored meanwhile survives, and no event is
  // sent.
  EXPECT_TRUE(store.record() == newer);
  EXPECT_TRUE(events.lines.empty());
}

TEST_F(Refresh, TwoRefreshesRunOneAfterTheOther) {
  const OAuthTokens old = record("rt-secret-once", kNow, server->gated("g", server->auth_url()));
  store.put(old);
  // The first refresh is held at the gate once its request has arrived. The second starts while
  // the first is still open.
  auto first = start(refresh_tokens(app, old));
  ASSERT_TRUE(main.pump_until([&] { return server->requests().size() == 1; }));
  auto second = start(refresh_tokens(app, old));
  server->open_gate("g");
  auto a = finish(first);
  auto b = finish(second);
  ASSERT_TRUE(a.ok()) << a.error().text;
  ASSERT_FALSE(b.ok());
  // The second waited for the first and then found the stored record changed, so it is Superseded
  // without sending the rotated token again.
  EXPECT_EQ(b.error().kind, Kind::Superseded);
  // The used token was sent once only.
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_TRUE(store.record() == *a);
}

// A refresh that starts while sign-out is deleting the record (a slow store) and finishes
// before the delete does is undone by the sign-out, if it gets that far: the sign-out has
// withdrawn the record before it began.
TEST_F(Refresh, ARefreshWithinTheSignOutsDeleteIsUndone) {
  const OAuthTokens old = record("rt-secret-window", kNow, server->gated("g", server->auth_url()));
  store.put(old);
  sign_in_states(old);
  std::future<void> pass;
  // Runs inside remove on the sign-out's path: it starts a pass and blocks until that pass has
  // finished, so the whole pass falls between the sign-out's start and the moment the secret is
  // dropped.
  store.before_remove = [&] {
    pass = start(refresh_pass(app));
    // Waits for the pass's request, or for the pass to end without sending one, so the gate opens
    // only when it can matter.
    while (server->requests().empty() && pass.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->open_gate("g");  // the delete is slower than the refresh round trip
    pass.wait();
  };
  perform_sign_out(app, app.state<SessionState>());
  // The pass already ended inside the hook; finish delivers what it queued before the record and
  // states are checked.
  finish(pass);
  EXPECT_FALSE(store.text().has_value()) << "a record outlived the sign-out";
  EXPECT_EQ(status(), R"({"type":"Disconnected"})");
  EXPECT_FALSE(app.state<SessionState>().get().has_value());
}

}  // namespace
}  // namespace tessary
