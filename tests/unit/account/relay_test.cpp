// Sign-in through the browser: the relay start address, the redemption against the account
// server over HTTPS, the deep-link callback and the order in which sign-ins and sign-outs win.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "src/account/relay.hpp"
#include "src/app/deep_links.hpp"
#include "src/app/rate_limit.hpp"
#include "src/app/startup.hpp"
#include "support/account_server.hpp"
#include "support/proxy_env.hpp"
#include "support/scoped_env.hpp"
#include "support/session_harness.hpp"

namespace tessary {
namespace {

using testing::AccountServer;
using testing::Answer;
using testing::base64url;
using testing::kNull;
using testing::kSignedInTip;
using testing::kSignedOutTip;
using testing::kTestNow;
using testing::ScopedEnv;

// The exact refusal a complete_relay call answers when a sign-out or a newer sign-in finished
// while it was still redeeming; the race tests at the end compare against it.
constexpr const char* kSuperseded = "sign-in superseded by a sign-out or a newer sign-in";

// ---------------------------------------------------------------------------------------------
// start_relay

class RelayStartTest : public testing::SessionHarness {
 protected:
  // Starts every test in this fixture with TESSARY_ACCOUNT_URL unset; the "unset" case then
  // expects the built-in default base.
  ScopedEnv account{"TESSARY_ACCOUNT_URL", std::nullopt};
};

TEST_F(RelayStartTest, OpensTheStartPageWithSchemeCallbackAndNext) {
  // The query every start address carries; only the value of next differs between cases.
  const std::string q = "?scheme=tessary&redirect=tessary%3A%2F%2Fauth%2Fcallback&next=";
  // Expected whenever the variable is unset or unusable as text: the compile-time default base
  // with next=%2F.
  const std::string fallback = std::string(TESSARY_ACCOUNT_URL_DEFAULT) + "/auth/relay/start" + q + "%2F";
  struct Case {
    const char* name;
    std::optional<std::string> base;
    json args;
    std::string opened;
  };
  // Read together, the cases show three rules. An absent or null redirectAfter becomes "/", while
  // an empty one leaves next empty. next is form-encoded, so a space becomes +, é becomes its
  // UTF-8 bytes, *-._ stay as they are, and ~ & = / are percent-encoded. The base is parsed, so
  // its scheme and host are lower-cased and the default port 443 is dropped. The path is then
  // appended as text, so a trailing slash gives "//", and a base with a query gets the path after
  // that query and the start parameters joined with '&'.
  const Case cases[] = {
      {"absent", "https://acc.example", json::object(), "https://acc.example/auth/relay/start" + q + "%2F"},
      {"null", "https://acc.example", {{"redirectAfter", nullptr}}, "https://acc.example/auth/relay/start" + q + "%2F"},
      {"empty", "https://acc.example", {{"redirectAfter", ""}}, "https://acc.example/auth/relay/start" + q},
      {"dashboard",
       "https://acc.example",
       {{"redirectAfter", "/dashboard"}},
       "https://acc.example/auth/relay/start" + q + "%2Fdashboard"},
      {"blank, slashes, others",
       "https://acc.example",
       {{"redirectAfter", "/my page/\xC3\xA9*-._~&="}},
       "https://acc.example/auth/relay/start" + q + "%2Fmy+page%2F%C3%A9*-._%7E%26%3D"},
      {"base ending in a slash", "https://acc.example/", json::object(),
       "https://acc.example//auth/relay/start" + q + "%2F"},
      {"base normalised", "HTTPS://Acc.Example:443", json::object(),
       "https://acc.example/auth/relay/start" + q + "%2F"},
      {"base with a query", "https://acc.example/?a=1", json::object(),
       "https://acc.example/?a=1/auth/relay/start&scheme=tessary&redirect=tessary%3A%2F%2Fauth%2Fcallback&next=%2F"},
      {"unset", std::nullopt, json::object(), fallback},
      {"not UTF-8", "https://acc.example\xFF", json::object(), fallback},
  };
  // Each case clears the rate limiter first, so the outcome does not depend on how many calls the
  // cases before it made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv base("TESSARY_ACCOUNT_URL", c.base);
    app.state<RateLimitState>().replace({});
    // Every call answers null, opens exactly one address, and leaves a pending relay;
    // take_pending_relay consumes it, so the next case starts with none pending.
    EXPECT_EQ(call("start_relay", c.args), kNull);
    EXPECT_EQ(opener.take(), std::vector<std::string>{c.opened});
    EXPECT_TRUE(app.state<SignInState>().take_pending_relay());
  }
  // After all ten starts the main thread's queued work produced no page event and no change of
  // auth status, and the tray count stayed at one in total.
  main.run_pending();
  EXPECT_TRUE(page.log.empty());
  EXPECT_TRUE(std::holds_alternative<Disconnected>(app.state<AuthState>().get()));
  EXPECT_EQ(tray_looks(), 1u);
}

// Unlike an unset variable, an empty one is not replaced by the default: the URL parser's own
// message comes back, and nothing is opened.
TEST_F(RelayStartTest, FailuresLeaveNoPendingSignIn) {
  {
    ScopedEnv base("TESSARY_ACCOUNT_URL", "");
    EXPECT_EQ(call("start_relay"), (Answer{false, "Invalid account URL: relative URL without a base"}));
    EXPECT_TRUE(opener.take().empty());
    EXPECT_FALSE(app.state<SignInState>().take_pending_relay());
  }
  ScopedEnv base("TESSARY_ACCOUNT_URL", "https://acc.example");
  // The opener is still asked once, but because it fails no relay is left pending for a callback
  // to complete.
  opener.fail_with("no handler for https");
  EXPECT_EQ(call("start_relay"), (Answer{false, "Failed to open browser: no handler for https"}));
  EXPECT_EQ(opener.take().size(), 1u);
  EXPECT_FALSE(app.state<SignInState>().take_pending_relay());
}

// The limit is counted per command name: ten start_relay calls pass, and the pending relay they
// leave is consumed before the eleventh.
TEST_F(RelayStartTest, TheEleventhCallWithinASecondOpensNothing) {
  ScopedEnv base("TESSARY_ACCOUNT_URL", "https://acc.example");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(call("start_relay"), kNull) << i;
  EXPECT_EQ(opener.take().size(), 10u);
  EXPECT_TRUE(app.state<SignInState>().take_pending_relay());
  // A loaded machine may take longer than a second for the ten calls: they are counted as just
  // made, so the eleventh falls within their second.
  app.state<RateLimitState>().with([](auto& calls) {
    // The recorded call times are kept per command name, here the list for start_relay.
    for (auto& at : calls["start_relay"]) at = std::chrono::steady_clock::now();
  });
  // The refused call opens nothing and does not mark a relay pending again.
  EXPECT_EQ(call("start_relay"), (Answer{false, "rate-limited: max 10 calls/sec for `start_relay`"}));
  EXPECT_TRUE(opener.take().empty());
  EXPECT_FALSE(app.state<SignInState>().take_pending_relay());
}

// ---------------------------------------------------------------------------------------------
// The callback's token

TEST(RelayTokenFromDeepLink, TheFirstCallbackAndItsFirstTokenDecide) {
  // The exact callback prefix; every other case below is a variation of it.
  const std::string cb = "tessary://auth/callback";
  struct Case {
    const char* name;
    json payload;
    std::optional<std::string> token;
  };
  // The rules these cases show: the scheme matches case-insensitively, and tessary-<suffix> is
  // accepted while tessaryx is not. The host must be exactly "auth" in lower case, and the path
  // must begin with "/callback". Links that are not callbacks are skipped, but the first callback
  // decides: if it lacks a usable token, a later one is not consulted. Tokens are form-decoded,
  // names included, with bad UTF-8 replaced by U+FFFD. Any non-string element, relative address or
  // unparseable address anywhere in the array rejects the whole payload.
  const Case cases[] = {
      {"callback", json::array({cb + "?token=abc"}), "abc"},
      {"product scheme", json::array({"tessary-velmo://auth/callback?token=abc"}), "abc"},
      {"scheme in capitals", json::array({"TESSARY://auth/callback?token=abc"}), "abc"},
      {"host in capitals", json::array({"tessary://AUTH/callback?token=abc"}), std::nullopt},
      {"other scheme", json::array({"tessaryx://auth/callback?token=abc"}), std::nullopt},
      {"no host", json::array({"tessary:/callback?token=abc", "tessary:///callback?token=abc"}), std::nullopt},
      {"other host, then a callback", json::array({"tessary://login/callback?token=x", cb + "?token=y"}), "y"},
      {"web address, then a callback", json::array({"https://auth/callback?token=x", cb + "?token=y"}), "y"},
      {"other path, then a callback",
       json::array({"tessary://auth/call?token=x", "tessary://auth/x/callback?token=x", cb + "?token=y"}), "y"},
      {"trailing slash", json::array({cb + "/?token=a"}), "a"},
      {"longer path", json::array({cb + "s/more?token=a"}), "a"},
      {"user, port and fragment", json::array({"tessary://u:p@auth:99/callback?token=a#f"}), "a"},
      {"no query, then a token", json::array({cb, cb + "?token=b"}), std::nullopt},
      {"no token, then a token", json::array({cb + "?x=1", cb + "?token=b"}), std::nullopt},
      {"empty first token", json::array({cb + "?token=&token=b"}), std::nullopt},
      {"bare first token", json::array({cb + "?token&token=b"}), std::nullopt},
      {"first token decides", json::array({cb + "?token=a&token=b"}), "a"},
      {"plus and %2B", json::array({cb + "?token=a+b%2Bc"}), "a b+c"},
      {"empty pieces", json::array({cb + "?&&x=1&&token=t&"}), "t"},
      {"encoded name", json::array({cb + "?%74oken=t"}), "t"},
      {"not UTF-8", json::array({cb + "?token=%FFa"}),
       "\xEF\xBF\xBD"
       "a"},
      {"a number among them", json::array({cb + "?token=a", 5}), std::nullopt},
      {"a relative address among them", json::array({cb + "?token=a", "/callback?token=b"}), std::nullopt},
      {"a bad address first", json::array({"https://[::1", cb + "?token=a"}), std::nullopt},
      {"not an array", json(cb + "?token=a"), std::nullopt},
      {"an object", json{{"url", cb + "?token=a"}}, std::nullopt},
      {"empty array", json::array(), std::nullopt},
  };
  // The case name is streamed with each failure because these cases are checked in a plain loop
  // without SCOPED_TRACE.
  for (const auto& c : cases) EXPECT_EQ(relay_token_from_deep_link(c.payload), c.token) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Redemption, complete_relay and the deep-link sign-in against the account server

// Token texts carry SECRET so a test can tell that no error text quotes them.
const std::string kAccess = "eyJhbGciOiJIUzI1NiJ9." + base64url(R"({"sub":"user-9"})") + ".SECRETsig";
// The value object of a successful redeem answer; expires_at is whole epoch seconds, and several
// cases below edit copies of this text.
const std::string kValue =
    R"({"access_token":")" + kAccess +
    R"(","refresh_token":"rt-SECRET-9","expires_at":1800003600,)"
    R"("user":{"id":"user-9","email":"eve@example.com","email_verified":true,"created_at":"2026-01-01T00:00:00Z"},)"
    R"("supabase_url":"https://auth.example","supabase_publishable_key":"pk-9"})";
// What kValue should turn into: the email comes from user.email, and the provider is always
// "relay" although the answer never names one.
const OAuthTokens kTokens{kAccess, "rt-SECRET-9",          1800003600, "eve@example.com",
                          "relay", "https://auth.example", "pk-9"};

// Replaces only the first occurrence and throws when the text is missing, so a case whose edit no
// longer matches kValue fails loudly rather than silently testing the unedited answer.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument("no such text");
  return text.replace(at, from.size(), to);
}

class RelayServerTest : public testing::SessionHarness {
 public:
  // These tests talk to a local server, so they are skipped when the product domain does not
  // resolve to loopback.
  void SetUp() override {
    if (!testing::product_domain_is_loopback())
      GTEST_SKIP() << "the product domain " TESSARY_PRODUCT_DOMAIN " is not a *.localhost name (see scripts/test)";
    use_base(server.base_url());
  }
  // Overwrites the variable; complete_relay reads it again on each call, which is what lets tests
  // switch between canned, gated and normal server addresses mid-test.
  static void use_base(const std::string& base) { setenv("TESSARY_ACCOUNT_URL", base.c_str(), 1); }

  // Back to signed out with an empty store and no events seen.
  void reset() {
    (void)delete_tokens(&store);
    // The store's record is deleted above; here the cached session, auth status and rate limiter
    // are cleared too, so every piece of state a case inspects starts empty.
    app.state<SessionState>().clear();
    app.state<AuthState>().replace(Disconnected{});
    app.state<RateLimitState>().replace({});
    // Running the main thread before clearing the log drops any events these changes queued, so a
    // case sees only its own events.
    main.run_pending();
    page.log.clear();
  }
  // Writes the record, then lets get_session load it so the cached session also reflects it; the
  // rate limiter is cleared afterwards because that call counted against it.
  void sign_in_before(const OAuthTokens& tokens) {
    put_record(tokens);
    ASSERT_TRUE(call("get_session").ok);
    app.state<RateLimitState>().replace({});
  }

  // A call left running; its answer shows in the result once the main thread has run it.
  size_t redemptions() {
    // Requests are matched by path suffix, so redemptions sent through gated or canned addresses
    // are counted too.
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.target.ends_with("/api/auth/relay/redeem");
    return n;
  }
  // The server logs a request on a thread of its own, so its log may trail its answers: wait for
  // at least `n` entries first.
  std::vector<AccountServer::Request> logged(size_t n) {
    pump_until([&] { return server.requests().size() >= n; });
    return server.requests();
  }
  // Bodies come back in the server's log order, which the tests treat as the order of redemption.
  std::vector<std::string> redeemed_bodies(size_t n) {
    pump_until([&] { return redemptions() >= n; });
    std::vector<std::string> bodies;
    for (const auto& r : server.requests())
      if (r.target.ends_with("/api/auth/relay/redeem")) bodies.push_back(r.body);
    return bodies;
  }
  // The exact text complete_relay and get_session answer for these tokens.
  static std::string session_text(const OAuthTokens& t) { return dump_json(session_json(session_from_tokens(t))); }
  // The page-log line a successful sign-in emits first.
  static std::string connected_event(const OAuthTokens& t) {
    return "cloud-auth-changed " + dump_json(status_json(connected_status(t)));
  }
  // The access token of the cached session, or nothing when no session is cached.
  std::optional<std::string> cached_token() {
    auto s = app.state<SessionState>().get();
    return s ? std::optional(s->access_token) : std::nullopt;
  }

  testing::CleanProxyEnv no_proxies;
  ScopedEnv account{"TESSARY_ACCOUNT_URL", std::nullopt};
  AccountServer server;
};

TEST_F(RelayServerTest, AnswersAreReadByTheEnvelopeRules) {
  const std::string kParse = "redeem parse failed: ";
  struct Case {
    const char* name;
    int status;
    std::string body;
    // The expected error, where an empty string means the case should succeed.
    std::string error;  // empty: success; kParse: that prefix and no token text after it
    OAuthTokens tokens = kTokens;
  };
  // The cases show how an answer is read. ok decides over the HTTP status, and an error beside
  // ok:true is ignored. ok:false falls back to the status line unless error.message is present,
  // which is passed on verbatim. The value must be present and not null. Duplicates of a known key
  // are rejected while unknown keys are skipped. Numbers must be integers, and optional user
  // members may be absent but not null. Bytes after the JSON are rejected, and no parse error
  // quotes any token text.
  const Case cases[] = {
      {"ok under 500", 500, R"({"ok":true,"value":)" + kValue + "}", ""},
      {"ok with an error too", 200, R"({"ok":true,"value":)" + kValue + R"(,"error":{"code":"c","message":"m"}})", ""},
      {"user without optional members", 200,
       R"({"ok":true,"value":)" +
           replaced(kValue, R"(,"email_verified":true,"created_at":"2026-01-01T00:00:00Z")", "") + "}",
       ""},
      {"unknown members everywhere", 200,
       R"({"x":1,"x":2,"ok":true,"value":)" +
           replaced(replaced(kValue, R"("user":{)", R"("more":{"a":[1]},"user":{"role":"admin",)"), R"("pk-9")",
                    R"("pk-9","extra":null)") +
           R"(,"trace":"t"})",
       ""},
      {"empty email", 200, R"({"ok":true,"value":)" + replaced(kValue, "eve@example.com", "") + "}", "",
       OAuthTokens{kAccess, "rt-SECRET-9", 1800003600, "", "relay", "https://auth.example", "pk-9"}},
      {"refused without an error under 401", 401, R"({"ok":false})", "redeem returned status 401 Unauthorized"},
      {"refused with a null error", 502, R"({"ok":false,"error":null})", "redeem returned status 502 Bad Gateway"},
      {"refused under an unknown status", 599, R"({"ok":false})", "redeem returned status 599 <unknown status code>"},
      {"refused with a value", 200, R"({"ok":false,"value":)" + kValue + "}", "redeem returned status 200 OK"},
      {"the site's message exactly", 400,
       R"({"ok":false,"error":{"code":"ANY","message":"Konto gesperrt \u00fc \"x\""}})",
       "Konto gesperrt \xC3\xBC \"x\""},
      {"value absent", 200, R"({"ok":true})", "redeem response missing value"},
      {"value null", 200, R"({"ok":true,"value":null,"error":{"code":"c","message":"m"}})",
       "redeem response missing value"},
      {"no supabase_url", 200,
       R"({"ok":true,"value":)" + replaced(kValue, R"("supabase_url":"https://auth.example",)", "") + "}", kParse},
      {"expiry with a fraction", 200, R"({"ok":true,"value":)" + replaced(kValue, "1800003600", "1800003600.5") + "}",
       kParse},
      {"expiry with an exponent", 200, R"({"ok":true,"value":)" + replaced(kValue, "1800003600", "1.8e9") + "}",
       kParse},
      {"a listed key twice", 200,
       R"({"ok":true,"value":)" +
           replaced(kValue, R"("refresh_token")", R"("refresh_token":"rt-SECRET-x","refresh_token")") + "}",
       kParse},
      {"ok twice", 200, R"({"ok":false,"ok":true,"value":)" + kValue + "}", kParse},
      {"email_verified null", 200,
       R"({"ok":true,"value":)" + replaced(kValue, "\"email_verified\":true", "\"email_verified\":null") + "}", kParse},
      {"created_at null", 200, R"({"ok":true,"value":)" + replaced(kValue, "\"2026-01-01T00:00:00Z\"", "null") + "}",
       kParse},
      {"no ok", 200, R"({"value":)" + kValue + "}", kParse},
      {"error without message", 400, R"({"ok":false,"error":{"code":"c"}})", kParse},
      {"value not an object", 200, R"({"ok":true,"value":"SECRET"})", kParse},
      {"an HTML page", 200, "<!doctype html><title>SECRET</title>", kParse},
      {"a NUL byte, then more", 200, R"({"ok":true,"value":)" + kValue + "}" + std::string(1, '\0') + "<p>SECRET</p>",
       kParse},
      {"cut short", 200, R"({"ok":true,"value":)" + kValue.substr(0, 60), kParse},
  };
  // Each case runs against a fresh signed-out state and a server that answers with that case's
  // status and body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    use_base(server.canned(c.status, c.body));
    const size_t looks = tray_looks();
    const Answer answer = call("complete_relay", {{"token", "relay-SECRET"}});
    // Events and the tray redraw happen only when the main thread runs, so they are checked after
    // this.
    main.run_pending();
    if (c.error.empty()) {
      // On success the answer, the stored record, the two events in this order, exactly one tray
      // redraw and the signed-in tooltip all agree.
      EXPECT_EQ(answer, (Answer{true, session_text(c.tokens)}));
      EXPECT_EQ(stored(), c.tokens);
      EXPECT_EQ(page.log, (std::vector<std::string>{connected_event(c.tokens), "session-changed null"}));
      EXPECT_EQ(tray_looks(), looks + 1);
      EXPECT_EQ(tray_tooltip_now(), kSignedInTip);
      continue;
    }
    // On failure nothing changes: no record, no event, no redraw, status still Disconnected, and
    // no cached session.
    EXPECT_FALSE(answer.ok);
    if (c.error == kParse) {
      EXPECT_TRUE(answer.payload.starts_with(kParse)) << answer.payload;
      EXPECT_EQ(answer.payload.find("SECRET"), std::string::npos) << "an error quotes the answer";
    } else {
      EXPECT_EQ(answer.payload, c.error);
    }
    EXPECT_FALSE(stored());
    EXPECT_TRUE(page.log.empty());
    EXPECT_EQ(tray_looks(), looks);
    EXPECT_TRUE(std::holds_alternative<Disconnected>(app.state<AuthState>().get()));
    EXPECT_FALSE(app.state<SessionState>().get());
  }
}

TEST_F(RelayServerTest, RedeemsAOneTimeTokenIntoAStoredSession) {
  // The server's tokens live from the real time on.
  now = SessionClock::system().now();
  // Registers a one-time token the server will accept once.
  server.add_relay_token("relay-1");
  const Answer answer = call("complete_relay", {{"token", "relay-1"}});
  ASSERT_TRUE(answer.ok) << answer;
  const auto tokens = stored();
  ASSERT_TRUE(tokens);
  EXPECT_EQ(answer.payload, session_text(*tokens));
  EXPECT_EQ(session_from_tokens(*tokens).user.id, "user-1");
  EXPECT_EQ(tokens->user_email, "ada@example.com");
  EXPECT_EQ(tokens->provider, "relay");
  EXPECT_EQ(tokens->supabase_url, server.auth_url());
  EXPECT_EQ(tokens->supabase_publishable_key, "pk-test");
  // Exactly one request, a JSON POST whose body holds only the token.
  const auto requests = logged(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/relay/redeem");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].body, R"({"token":"relay-1"})");
  main.run_pending();
  EXPECT_EQ(page.log, (std::vector<std::string>{connected_event(*tokens), "session-changed null"}));
  EXPECT_EQ(tray_tooltip_now(), kSignedInTip);
  // get_session serves the same text the redemption answered.
  EXPECT_EQ(call("get_session"), (Answer{true, answer.payload}));

  // The site's refusals reach the caller as its own words, and change nothing; the token goes
  // out exactly as given.
  page.log.clear();
  EXPECT_EQ(call("complete_relay", {{"token", "relay-1"}}), (Answer{false, "Relay token already used"}));
  // The spaces are not trimmed before sending, so the server treats this as a different, unknown
  // token.
  EXPECT_EQ(call("complete_relay", {{"token", " relay-1 "}}), (Answer{false, "Relay token invalid"}));
  // Waits for the log to show all three requests, then checks the last one kept its spaces.
  EXPECT_EQ(logged(3).back().body, R"({"token":" relay-1 "})");
  main.run_pending();
  EXPECT_TRUE(page.log.empty());
  EXPECT_EQ(stored(), tokens);
  EXPECT_EQ(call("get_session"), (Answer{true, answer.payload}));
}

TEST_F(RelayServerTest, FailuresToReachTheSiteOrToStoreChangeNothing) {
  // An unexpired earlier sign-in that every failure below must leave untouched.
  const OAuthTokens before{"earlier-access", "earlier-refresh", kTestNow + 600, "old@example.com", "relay", "u", "k"};
  // A 1300-byte access token makes the record larger than the store accepts, so the failure comes
  // from storing, not from the site.
  const std::string big = R"({"ok":true,"value":)" + replaced(kValue, kAccess, std::string(1300, 'A')) + "}";
  struct Case {
    const char* name;
    std::string base;
    std::string error_prefix;
    bool store_refuses = false;
  };
  const Case cases[] = {
      {"connection dropped", server.dropping(), "redeem request failed: "},
      {"no base address", "", "redeem request failed: "},
      {"record over the size limit", server.canned(200, big), "keychain store failed: Store failed: the record is "},
      {"store refuses", server.canned(200, R"({"ok":true,"value":)" + kValue + "}"),
       "keychain store failed: Store failed: the memory store refuses writes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    sign_in_before(before);
    // The site answers well here; only the store's write is refused.
    if (c.store_refuses) store.memory.set_faults({.refuse_write = true});
    use_base(c.base);
    const size_t looks = tray_looks();
    const Answer answer = call("complete_relay", {{"token", "relay-SECRET"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.payload.starts_with(c.error_prefix)) << answer.payload;
    EXPECT_EQ(answer.payload.find("SECRET"), std::string::npos);
    main.run_pending();
    EXPECT_TRUE(page.log.empty());
    EXPECT_EQ(tray_looks(), looks);
    // Both the stored record and the session served stay exactly the earlier sign-in.
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(call("get_session"), (Answer{true, session_text(before)}));
  }
}

TEST_F(RelayServerTest, UnusableProxyVariablesAreNamedNeverQuoted) {
  for (const auto& p : testing::kUnusableProxies) {
    // Only proxy settings that would apply to an HTTPS request are checked.
    if (!p.https) continue;
    SCOPED_TRACE(p.variable);
    reset();
    ScopedEnv env(p.variable, p.value);
    use_base(server.canned(200, R"({"ok":true,"value":)" + kValue + "}"));
    const Answer answer = call("complete_relay", {{"token", "relay-SECRET"}});
    EXPECT_FALSE(answer.ok);
    // The error names the variable in the helper's words, and its value and password are left out.
    EXPECT_EQ(answer.payload, "redeem request failed: " + testing::unusable_proxy_text(p));
    EXPECT_EQ(answer.payload.find(testing::kProxyPassword), std::string::npos);
  }
}

// A window that writes its calls into the page's log, beside the events.
struct LoggingWindow : testing::RecordingWindow {
  LoggingWindow(std::vector<std::string>& log, testing::RecordingTrayHost& trays) : log(log), trays(trays) {}
  // Logs the call into the same list as the page events, so a test sees where showing falls among
  // them.
  Status<> show() override {
    log.push_back("window show");
    return RecordingWindow::show();
  }
  Status<> set_focus() override {
    log.push_back("window focus");
    // Notes the tray's draw count at focus time, so a test can tell whether the redraw came before
    // or after the focus.
    tray_looks_at_focus = trays.tray()->looks().size();
    return RecordingWindow::set_focus();
  }
  // Both are references into the harness, which is built before and destroyed after the member of
  // DeepLinkTest that holds this window.
  std::vector<std::string>& log;
  testing::RecordingTrayHost& trays;
  size_t tray_looks_at_focus = 0;
};

class DeepLinkTest : public RelayServerTest {
 public:
  // Clears the rate limiter so a test may start several relays, and insists each start succeeds.
  void start_relay() {
    app.state<RateLimitState>().replace({});
    ASSERT_EQ(call("start_relay"), kNull);
  }
  void deliver(const std::string& token) {
    // Hands over the callback the way the system would, as a one-element array with the token
    // unencoded.
    handle_deep_link(app, json::array({"tessary://auth/callback?token=" + token}));
  }
  // Runs the main thread until the sign-in's last step: the tray redraw after a success.
  void await_tray_looks(size_t n) {
    pump_until([&] { return tray_looks() >= n; });
  }

  // Declared after the harness members it refers to.
  LoggingWindow logging_window{page.log, trays};
};

TEST_F(DeepLinkTest, ASignInCompletesTheRelayItStarted) {
  app.services().main_window = &logging_window;
  // Uses the real clock so the tokens the server issues count as unexpired.
  now = SessionClock::system().now();
  server.add_relay_token("relay-1");
  // The page asks as soon as the event arrives.
  std::shared_ptr<std::optional<Answer>> session_at_status;
  // Starts a get_session at the moment the status event arrives, to show the session is already
  // served by then.
  app.listen("cloud-auth-changed", [&](const json&) { session_at_status = start_call("get_session"); });
  start_relay();
  const size_t looks = tray_looks();
  deliver("relay-1");
  await_tray_looks(looks + 1);
  pump_until([&] { return session_at_status != nullptr && session_at_status->has_value(); });
  main.run_pending();
  const auto tokens = stored();
  ASSERT_TRUE(tokens);
  EXPECT_EQ(**session_at_status, (Answer{true, session_text(*tokens)}));
  // The events come first, then the window is shown and focused.
  EXPECT_EQ(page.log, (std::vector<std::string>{connected_event(*tokens), "session-changed null", "window show",
                                                "window focus"}));
  // The tray had not been redrawn yet at focus, so the redraw is the sign-in's last step.
  EXPECT_EQ(logging_window.tray_looks_at_focus, looks);
  EXPECT_EQ(tray_tooltip_now(), kSignedInTip);
  EXPECT_EQ(tray_looks(), looks + 1);
}

TEST_F(DeepLinkTest, WithoutTheWindowTheTrayIsStillRedrawn) {
  // With no window to show, the sign-in still stores its record and redraws the tray.
  app.services().main_window = nullptr;
  server.add_relay_token("relay-1");
  start_relay();
  const size_t looks = tray_looks();
  deliver("relay-1");
  await_tray_looks(looks + 1);
  EXPECT_EQ(tray_tooltip_now(), kSignedInTip);
  EXPECT_TRUE(stored());
}

TEST_F(DeepLinkTest, AFailedSignInSetsTheErrorStatusOnly) {
  app.services().main_window = &logging_window;
  const OAuthTokens before{"earlier-access", "earlier-refresh", kTestNow + 600, "old@example.com", "relay", "u", "k"};
  sign_in_before(before);
  start_relay();
  const size_t looks = tray_looks();
  // A token the server does not know, so the redemption is refused.
  deliver("unknown-SECRET");
  pump_until([&] { return !page.log.empty(); });
  main.run_pending();
  // Only the error status is emitted: no window show or focus appears in the log, and no session
  // event either.
  EXPECT_EQ(page.log,
            std::vector<std::string>{
                R"(cloud-auth-changed {"type":"Error","message":"Authentication failed: Relay token invalid"})"});
  EXPECT_EQ(tray_looks(), looks);
  // The earlier sign-in stays both stored and served; only the auth status changes.
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(call("get_session"), (Answer{true, session_text(before)}));
  const auto status = app.state<AuthState>().get();
  ASSERT_TRUE(std::holds_alternative<AuthError>(status));
  EXPECT_EQ(std::get<AuthError>(status).message, "Authentication failed: Relay token invalid");
}

// A callback is taken only while a relay started here is pending, and only once. Each case ends
// with one callback that is taken, so the ignored ones had their chance to reach the server.
TEST_F(DeepLinkTest, OnlyAPendingRelayIsCompletedAndOnlyOnce) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::function<void(DeepLinkTest&)> before;  // what happens before the taken callback
    std::vector<std::string> redeemed;          // tokens that reach the server, in order
    bool still_pending = false;                 // else the taken callback has a relay of its own
  };
  const Case cases[] = {
      {"no relay started", [](DeepLinkTest& t) { t.deliver("ignored"); }, {}},
      {"started too long ago",
       [](DeepLinkTest& t) {
         t.start_relay();
         // Ages the relay one second past ten minutes, so its callback is ignored.
         t.steady = t.steady.load() + minutes(10) + seconds(1);
         t.deliver("ignored");
       },
       {}},
      {"already completed",
       [](DeepLinkTest& t) {
         t.start_relay();
         const size_t looks = t.tray_looks();
         t.deliver("first");
         // Waits for the first sign-in to finish, so the next callback finds the relay already
         // taken.
         t.await_tray_looks(looks + 1);
         t.deliver("ignored");
       },
       {"first"}},
      {"another link first",
       [](DeepLinkTest& t) {
         t.start_relay();
         // A link of another path and a payload containing a non-string are both ignored and leave
         // the relay pending, so this case's taken callback uses it.
         handle_deep_link(t.app, json::array({"tessary://auth/other?token=ignored"}));
         handle_deep_link(t.app, json::array({"tessary://auth/callback?token=ignored", 7}));
       },
       {},
       true},
  };
  // The server keeps its log across reset(), so each case compares only the bodies logged after
  // the earlier cases' redemptions.
  size_t before = 0;  // redemptions of the cases before
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Registered afresh for each case, so an ignored token would still be accepted if it ever
    // reached the server.
    for (const char* t : {"first", "taken", "ignored"}) server.add_relay_token(t);
    c.before(*this);
    // The taken one has a relay started now and taken at the very limit of its age.
    if (!c.still_pending) {
      start_relay();
      // Exactly ten minutes is still accepted, so the age limit is inclusive.
      steady = steady.load() + minutes(10);
    }
    const size_t looks = tray_looks();
    deliver("taken");
    await_tray_looks(looks + 1);
    std::vector<std::string> want;
    for (const auto& t : c.redeemed) want.push_back(R"({"token":")" + t + R"("})");
    want.push_back(R"({"token":"taken"})");
    // Slicing from before checks that this case's ignored tokens never reached the server.
    const auto bodies = redeemed_bodies(before + want.size());
    EXPECT_EQ(std::vector<std::string>(bodies.begin() + static_cast<long>(before), bodies.end()), want);
    before += want.size();
  }
}

TEST_F(DeepLinkTest, SetupListensToTheDeepLinkService) {
  // The service accepts links of the tessary scheme.
  DeepLinks links({"tessary"});
  app.services().deep_links = &links;
  server.add_relay_token("at-start");
  server.add_relay_token("later");
  // A link that came with the launcher's own start finds no sign-in started here.
  links.handle_args({"/usr/bin/tessary-launcher", "tessary://auth/callback?token=at-start"});
  // setup is what connects the app to the service's links.
  setup(app);
  start_relay();
  const size_t looks = tray_looks();
  // Comes after a relay is started, so this callback is the one redeemed.
  links.handle_args({"/usr/bin/tessary-launcher", "tessary://auth/callback?token=later"});
  await_tray_looks(looks + 1);
  // Only "later" reached the server; the link handled before setup was never redeemed.
  EXPECT_EQ(redeemed_bodies(1), std::vector<std::string>{R"({"token":"later"})"});
}

// ---------------------------------------------------------------------------------------------
// Sign-out and newer sign-ins win over a redemption under way

TEST_F(RelayServerTest, ASignOutDuringARedemptionWins) {
  struct Case {
    const char* name;
    bool hold_at_site;  // else held while storing, after the site answered
  };
  // The sign-out lands either while the site holds its answer, or after it answered while the
  // record is being written.
  for (const Case c : {Case{"site", true}, Case{"store", false}}) {
    SCOPED_TRACE(c.name);
    reset();
    server.add_relay_token(c.name);
    if (c.hold_at_site)
      use_base(server.gated(c.name, server.base_url()));
    else
      store.hold_next_write();
    const size_t seen = redemptions();
    auto answer = start_call("complete_relay", {{"token", c.name}});
    // Waits until the redemption has really reached that point, so the sign-out falls inside it.
    if (c.hold_at_site)
      pump_until([&] { return redemptions() > seen; });
    else
      pump_until([&] { return store.write_is_held(); });
    EXPECT_EQ(call("sign_out"), kNull);
    if (c.hold_at_site)
      server.open_gate(c.name);
    else
      store.release_write();
    // The held step is released and the redemption finishes, but it answers superseded.
    pump_until([&] { return answer->has_value(); });
    EXPECT_EQ(**answer, (Answer{false, kSuperseded}));
    main.run_pending();
    // Only the sign-out's events appear, and even a record written after the sign-out is gone
    // again.
    EXPECT_EQ(page.log,
              (std::vector<std::string>{R"(cloud-auth-changed {"type":"Disconnected"})", "session-changed null"}));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(app.state<SessionState>().get());
    EXPECT_TRUE(std::holds_alternative<Disconnected>(app.state<AuthState>().get()));
    EXPECT_EQ(tray_tooltip_now(), kSignedOutTip);
    // Restores the normal address, since the gated one applies only to this case's token.
    use_base(server.base_url());
  }
}

TEST_F(RelayServerTest, ALaterSignInFinishingFirstWins) {
  server.add_relay_token("earlier");
  server.add_relay_token("later");
  // The earlier sign-in's answer is held at the site until its gate opens.
  use_base(server.gated("earlier", server.base_url()));
  auto earlier = start_call("complete_relay", {{"token", "earlier"}});
  pump_until([&] { return redemptions() == 1; });
  use_base(server.base_url());
  // The later sign-in completes fully while the earlier one waits.
  const Answer later = call("complete_relay", {{"token", "later"}});
  ASSERT_TRUE(later.ok) << later;
  server.open_gate("earlier");
  pump_until([&] { return earlier->has_value(); });
  // The earlier one, finishing last, is refused and leaves no trace.
  EXPECT_EQ(**earlier, (Answer{false, kSuperseded}));
  main.run_pending();
  const auto tokens = stored();
  ASSERT_TRUE(tokens);
  EXPECT_EQ(later.payload, session_text(*tokens));
  EXPECT_EQ(cached_token(), tokens->access_token);
  // Only the later sign-in's events appear, and the cache holds its access token.
  EXPECT_EQ(page.log, (std::vector<std::string>{connected_event(*tokens), "session-changed null"}));
  EXPECT_EQ(tray_tooltip_now(), kSignedInTip);
}

// The page asks for the session while a sign-in that lost to a sign-out has stored its record
// and not yet taken it back: that record is not the session.
TEST_F(RelayServerTest, GetSessionIgnoresTheRecordOfASignInThatLostToASignOut) {
  reset();
  server.add_relay_token("loser");
  // Holds the loser's write so the sign-out happens while it is under way.
  store.hold_next_write();
  auto answer = start_call("complete_relay", {{"token", "loser"}});
  pump_until([&] { return store.write_is_held(); });
  EXPECT_EQ(call("sign_out"), kNull);
  // After release the record is written but held before the losing sign-in removes it; the call
  // below runs in that window.
  store.hold_after_next_write();
  store.release_write();
  pump_until([&] { return store.after_write_is_held(); });
  // Cleared because sign_out counted against the rate limiter.
  app.state<RateLimitState>().replace({});
  now = 1;  // the issued record is unexpired
  const Answer during = call("get_session");
  store.release_after_write();
  pump_until([&] { return answer->has_value(); });
  // Once released, the loser removes its record and answers superseded.
  EXPECT_EQ(**answer, (Answer{false, kSuperseded}));
  EXPECT_FALSE(stored());
  EXPECT_EQ(during.ok, true);
  EXPECT_TRUE(during == kNull) << "get_session answered a session after sign-out";
  EXPECT_FALSE(app.state<SessionState>().get()) << "a session is cached after sign-out";
  app.state<RateLimitState>().replace({});
  // A later call still finds no session.
  EXPECT_EQ(call("get_session"), kNull);
}

}  // namespace
}  // namespace tessary
