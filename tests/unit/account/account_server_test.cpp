// The account test server through the core's HTTP client: the relay road, rotating refresh
// tokens, and the canned, gated and dropping prefixes the other tests lean on.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "src/base/json.hpp"
#include "src/net/http_client.hpp"
#include "support/account_server.hpp"
#include "support/proxy_env.hpp"

namespace tessary {
namespace {

using testing::AccountServer;

using HttpAnswer = Result<std::pair<HttpResponseHead, std::string>, HttpError>;

// A new client for every request, allowing both plain and TLS URLs; a client that cannot be built
// throws, so the test fails there rather than on an answer. A body is always sent as JSON.
HttpAnswer send(const std::string& method, const std::string& url, std::optional<std::string> body = std::nullopt,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  auto client = build_http_client(std::nullopt, {.schemes = HttpSchemes::HttpAndHttps});
  if (!client) throw std::runtime_error(client.error());
  if (body) headers.emplace_back("Content-Type", "application/json");
  return client->send_read_whole(HttpRequest{method, url, std::move(headers), std::move(body)});
}

// Assumes the answer holds a response: only call it after the answer has been checked.
json body_of(const HttpAnswer& a) { return json::parse(a->second); }

class AccountServerTest : public ::testing::Test {
 protected:
  // The server's addresses are built on the product domain, so the tests are skipped, not failed,
  // when that domain is not a loopback name.
  void SetUp() override {
    if (!testing::product_domain_is_loopback())
      GTEST_SKIP() << "the product domain " TESSARY_PRODUCT_DOMAIN " is not a *.localhost name (see scripts/test)";
  }
  // Declared before the server, so it is in place before the server starts and stays until after
  // the server is gone.
  testing::CleanProxyEnv no_proxies;
  // The lifetime comes back as expires_in from a refresh, and apikey is the one key the refresh
  // and feedback endpoints accept.
  AccountServer server{{.lifetime = 900, .email = "grace@example.com", .apikey = "pk-self"}};

  HttpAnswer redeem(const std::string& token) {
    return send("POST", server.base_url() + "/api/auth/relay/redeem", json{{"token", token}}.dump());
  }
  // Any key other than the default one is answered 401, as the first test checks.
  HttpAnswer refresh(const std::string& token, const std::string& apikey = "pk-self") {
    return send("POST", server.auth_url() + "/auth/v1/token?grant_type=refresh_token",
                json{{"refresh_token", token}}.dump(), {{"apikey", apikey}});
  }
};

TEST_F(AccountServerTest, RelayTokensRedeemOnceIntoASessionWhoseRefreshTokensRotate) {
  // The start address sends the browser on with a fresh token; here the "callback" is a canned
  // page of the server itself, so the token shows in the request log.
  const std::string callback = server.canned(200, "{}") + "/callback";
  // The one send follows the redirect to the canned callback, so the token the start address
  // issued shows up in the server's request log.
  const auto start =
      send("GET", server.base_url() + "/auth/relay/start?scheme=tessary&redirect=" + callback + "&next=%2Fhome");
  ASSERT_TRUE(start);
  const auto log = server.requests();
  // One entry for the start address and one for the followed redirect.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  // The canned prefix as the server logs it, then the callback path and the token query that the
  // start address added.
  const std::string prefix = "/canned/200/e30/callback?token=";
  ASSERT_TRUE(log[1].target.starts_with(prefix));
  const std::string issued = log[1].target.substr(prefix.size());

  server.add_relay_token("registered");
  // A token issued through the start address and one added directly must behave the same from here
  // on.
  for (const std::string& token : {issued, std::string("registered")}) {
    const auto first = redeem(token);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->first.status, 200);
    const json envelope = body_of(first);
    EXPECT_EQ(envelope["ok"], true);
    const json& value = envelope["value"];
    EXPECT_EQ(value["supabase_url"], server.auth_url());
    EXPECT_EQ(value["supabase_publishable_key"], "pk-self");
    EXPECT_EQ(value["user"], (json{{"id", "user-1"},
                                   {"email", "grace@example.com"},
                                   {"email_verified", true},
                                   {"created_at", "2026-01-01T00:00:00Z"}}));
    EXPECT_TRUE(value["expires_at"].is_number_integer());
    // The access token is a JWT whose payload names the user.
    const std::string jwt = value["access_token"];
    // The first and last dots differ only when there are at least two, so the token has at least
    // three parts; no '=' means unpadded encoding, as JWTs use.
    const auto dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
    ASSERT_NE(dot1, dot2);
    EXPECT_EQ(jwt.find('='), std::string::npos);

    // A spent token is answered 400 TOKEN_USED, unlike an unknown one, which later gets 401
    // TOKEN_INVALID.
    const auto again = redeem(token);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first.status, 400);
    EXPECT_EQ(body_of(again)["error"]["code"], "TOKEN_USED");

    // The refresh token rotates: the new one works, the old one is used up.
    const std::string first_refresh = value["refresh_token"];
    // The wrong key is tried first: after its 401, the same refresh token still works, so a
    // rejected request does not use it up.
    const auto wrong_key = refresh(first_refresh, "pk-other");
    ASSERT_TRUE(wrong_key);
    EXPECT_EQ(wrong_key->first.status, 401);
    const auto rotated = refresh(first_refresh);
    ASSERT_TRUE(rotated);
    ASSERT_EQ(rotated->first.status, 200);
    const json tokens = body_of(rotated);
    EXPECT_EQ(tokens["token_type"], "bearer");
    EXPECT_EQ(tokens["expires_in"], 900);
    EXPECT_NE(tokens["refresh_token"], first_refresh);
    // Once rotated, the old token is refused with 400 invalid_grant, while its successor works.
    const auto reused = refresh(first_refresh);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->first.status, 400);
    EXPECT_EQ(body_of(reused)["error"], "invalid_grant");
    const auto next = refresh(tokens["refresh_token"]);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->first.status, 200);
  }

  const auto unknown = redeem("never-issued");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->first.status, 401);
  EXPECT_EQ(body_of(unknown)["error"]["code"], "TOKEN_INVALID");

  // A refresh token added directly works without any redeem before it.
  server.add_refresh_token("registered-session");
  const auto registered = refresh("registered-session");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->first.status, 200);

  // The log carries what the client sent.
  const auto last = server.requests().back();
  EXPECT_EQ(last.method, "POST");
  // The registered refresh was the last request. auth_url() + "/auth/v1/token" arrives as
  // "/auth-service/auth/v1/token", so the auth URL carries that path prefix.
  EXPECT_EQ(last.target, "/auth-service/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(last.apikey, "pk-self");
  EXPECT_EQ(last.content_type, "application/json");
  // The body as the client sent it: the compact dump of the JSON.
  EXPECT_EQ(last.body, R"({"refresh_token":"registered-session"})");
}

TEST_F(AccountServerTest, PrefixesCanGateAndDrop) {
  // The canned prefix answers with the given status and body byte for byte, newline included,
  // whatever path and method follow it.
  const auto canned = send("POST", server.canned(503, "{\"a\":\n1}") + "/api/auth/relay/redeem", "{}");
  ASSERT_TRUE(canned);
  EXPECT_EQ(canned->first.status, 503);
  EXPECT_EQ(canned->second, "{\"a\":\n1}");

  // The dropping prefix closes the connection without answering, which the client reports as a
  // connect error.
  const auto dropped = send("GET", server.dropping() + "/anything");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, HttpErrorKind::Connect);

  // A gated request is read, held, and answered by the path behind the gate once it opens.
  server.add_relay_token("held");
  const std::string url = server.gated("g", server.base_url()) + "/api/auth/relay/redeem";
  auto held = std::async(std::launch::async, [url] { return send("POST", url, R"({"token":"held"})"); });
  while (server.requests().size() < 3) std::this_thread::yield();
  EXPECT_EQ(server.requests().back().target, "/gate/g/api/auth/relay/redeem");
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Once the gate opens, the redeem behind it is answered as usual: 200 for the token added above.
  server.open_gate("g");
  const auto answer = held.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first.status, 200);
  // An open gate stays open.
  const auto later = send("POST", server.gated("g", server.canned(201, "")) + "/x");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->first.status, 201);
}

TEST_F(AccountServerTest, FeedbackFunctionFilesIssuesAndLogsWhatItGot) {
  const std::string report = R"({"category":"bug","message":"The grid is empty.","installId":"i-1"})";
  const std::vector<std::pair<std::string, std::string>> keyed = {{"apikey", "pk-self"},
                                                                  {"Authorization", "Bearer pk-self"}};
  // The page's preflight is answered and allows its own origin.
  const auto preflight = send("OPTIONS", server.feedback_url());
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->first.status, 204);

  const auto filed = send("POST", server.feedback_url(), report, keyed);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->first.status, 200);
  EXPECT_EQ(body_of(filed), (json{{"issueUrl", server.base_url() + "/issues/1"}}));

  // Queued outcomes come first, in order; then filing resumes.
  server.answer_feedback(429, "{}");
  server.answer_feedback(200, "not json");
  const std::string second_issue = json{{"issueUrl", server.base_url() + "/issues/2"}}.dump();
  const std::vector<std::pair<int, std::string>> expected = {{429, "{}"}, {200, "not json"}, {200, second_issue}};
  for (const auto& [status, body] : expected) {
    const auto answer = send("POST", server.feedback_url(), report, keyed);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first.status, status);
    EXPECT_EQ(answer->second, body);
  }
  // Only a wrong apikey and no Authorization header are sent, so the last log entry's
  // authorization is empty.
  const auto unkeyed = send("POST", server.feedback_url(), report, {{"apikey", "pk-other"}});
  ASSERT_TRUE(unkeyed);
  EXPECT_EQ(unkeyed->first.status, 401);

  const auto log = server.requests();
  // Preflight, first filing, the three looped filings and the unkeyed one.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].method, "OPTIONS");
  const auto& first = log[1];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/auth-service/functions/v1/issue-forward");
  EXPECT_EQ(first.apikey, "pk-self");
  EXPECT_EQ(first.authorization, "Bearer pk-self");
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(first.body, report);
  EXPECT_EQ(log[5].authorization, "");
}

TEST_F(AccountServerTest, FeedbackFunctionCanHoldItsNextFilingAtAGate) {
  const std::vector<std::pair<std::string, std::string>> keyed = {{"apikey", "pk-self"}};
  // Holds only the next filing, at a gate named "late", which is opened with open_gate like any
  // other gate.
  server.hold_feedback("late");
  // A preflight is never held: only the filing waits.
  const auto preflight = send("OPTIONS", server.feedback_url());
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->first.status, 204);
  const std::string url = server.feedback_url();
  auto held = std::async(std::launch::async, [url, keyed] { return send("POST", url, "{}", keyed); });
  while (server.requests().size() < 2) std::this_thread::yield();
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The hold was for one filing: the next is answered at once.
  const auto next = send("POST", url, "{}", keyed);
  ASSERT_TRUE(next);
  // The filing sent after the held one gets /issues/1, so issue numbers follow the order in which
  // answers are made, not the order of arrival.
  EXPECT_EQ(body_of(next), (json{{"issueUrl", server.base_url() + "/issues/1"}}));
  server.open_gate("late");
  const auto answer = held.get();
  ASSERT_TRUE(answer);
  // Answered only after the gate opens, so the held filing takes the next number, 2.
  EXPECT_EQ(body_of(answer), (json{{"issueUrl", server.base_url() + "/issues/2"}}));
}

}  // namespace
}  // namespace tessary
