// fetch_text through the command table, against the fault server and a real forward proxy.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/fault_server.hpp"
#include "support/forward_proxy.hpp"
#include "support/proxy_env.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

using testing::Answer;
using testing::FaultServer;

class FetchText : public ::testing::Test {
 protected:
  FetchText() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
  }

  void SetUp() override {
    if (!testing::product_domain_is_loopback())
      GTEST_SKIP() << "the product domain " TESSARY_PRODUCT_DOMAIN " is not a *.localhost name (see scripts/test)";
    server = std::make_unique<FaultServer>();
  }

  Answer call(const json& args) {
    app.state<RateLimitState>().with([](auto& calls) { calls.clear(); });
    auto answer = std::make_shared<std::optional<Answer>>();
    InvokeCall c{"fetch_text", args, Responder(main, [answer](bool ok, std::string p) {
                   *answer = Answer{ok, std::move(p)};
                 })};
    EXPECT_TRUE(invoke_handler(app, c));
    // Only a guard against a hang: 16 MiB under the thread sanitizer on a loaded machine took
    // longer than a minute.
    EXPECT_TRUE(main.pump_until([&] { return answer->has_value(); }, std::chrono::minutes(5)));
    return answer->value_or(Answer{false, "no answer"});
  }

  // A successful answer's text.
  static std::string text_of(const Answer& a) { return json::parse(a.payload).get<std::string>(); }

  testing::CleanProxyEnv no_proxies;
  testing::FakeMainThread main;
  App app;
  std::unique_ptr<FaultServer> server;
};

TEST_F(FetchText, Table) {
  const std::string domain = TESSARY_PRODUCT_DOMAIN;
  const std::string port = std::to_string(server->https_port());
  const auto refused = [&](const std::string& url) { return "refused: `" + url + "` is not a " + domain + " host"; };
  struct Case {
    json args;
    bool ok;
    std::string text;  // the fetched text, or the error
  };
  const std::string itself = "https://" + domain + ":" + port + "/bytes/1";
  const std::string lookalike = "https://x" + domain + ":" + port + "/bytes/1";
  const std::string loopback = "https://127.0.0.1:" + port + "/bytes/1";
  const Case cases[] = {
      {{{"url", server->https_url("/body?hex=68c3a96c6c6f")}}, true, "h\u00e9llo"},
      // Plain http on a product host is fetched.
      {{{"url", server->http_url("/body?hex=6f6b")}}, true, "ok"},
      {{{"url", server->http_url("/body?hex=6f6b", "a.b")}, {"proxy", nullptr}}, true, "ok"},
      // Ill-formed UTF-8 becomes U+FFFD, one per maximal bad sequence; the declared charset is not read.
      {{{"url", server->https_url("/body?type=text/plain;charset=iso-8859-1&hex=41ff42e28241f08080")}},
       true,
       "A\uFFFDB\uFFFDA\uFFFD\uFFFD\uFFFD"},
      {{{"url", server->https_url("/status/204")}}, true, ""},
      {{{"url", server->https_url("/redirect?to=" + server->http_url("/body?hex=6f6b"))}}, true, "ok"},
      // Statuses other than 2xx, with our phrase, never the server's.
      {{{"url", server->https_url("/status/404")}}, false, "status 404 Not Found"},
      {{{"url", server->https_url("/status/500")}}, false, "status 500 Internal Server Error"},
      {{{"url", server->https_url("/status/599")}}, false, "status 599 <unknown status code>"},
      {{{"url", server->https_url("/status/304")}}, false, "status 304 Not Modified"},
      // Hosts: only those under the product domain; the argument is quoted as received.
      {{{"url", itself}}, false, refused(itself)},
      {{{"url", lookalike}}, false, refused(lookalike)},
      {{{"url", loopback}}, false, refused(loopback)},
      {{{"url", "https://example.com/"}}, false, refused("https://example.com/")},
      {{{"url", " not a url "}}, false, refused(" not a url ")},
      {{{"url", ""}}, false, refused("")},
      // The client's own refusals and failures pass through unchanged.
      {{{"url", "ftp://dl." + domain + "/x"}}, false, "refused: the scheme `ftp` is not allowed"},
      {{{"url", server->https_url("/bytes/1", "untrusted")}},
       false,
       "SSL certificate problem: unable to get local issuer certificate"},
      {{{"url", server->https_url("/chain/11")}}, false, "too many redirects (more than 10)"},
      {{{"url", server->https_url("/cut/close?n=1000")}}, false, "transfer closed with 500 bytes remaining to read"},
      {{{"url", server->https_url("/bytes/1")}, {"proxy", {{"scheme", "ftp"}, {"host", "h"}, {"port", 1}}}},
       false,
       "invalid proxy: Unsupported protocol"},
      // Refused by the command layer before the body runs.
      {{{"url", server->https_url("/bytes/1")}, {"proxy", json::array({"http", "h"})}},
       false,
       "invalid argument `proxy` for command `fetch_text`: expected struct ProxyConfig with 3 elements, found an array "
       "of 2 elements"},
      {{{"proxy", nullptr}}, false, "command `fetch_text` is missing required argument `url`"},
  };
  for (const auto& c : cases) {
    const auto before = server->requests().size();
    const auto got = call(c.args);
    ASSERT_EQ(got.ok, c.ok) << c.args << ": " << got.payload;
    EXPECT_EQ(got.ok ? text_of(got) : got.payload, c.text) << c.args;
    // A refused host is never contacted.
    if (c.text.starts_with("refused: `")) {
      EXPECT_EQ(server->requests().size(), before) << c.args;
    }
  }
}

// Every hop keeps to the rule of the first address, and the first that breaks it ends the fetch
// with the text that address would get, before it is asked for.
TEST_F(FetchText, RedirectsStayOnProductHosts) {
  const std::string domain = TESSARY_PRODUCT_DOMAIN;
  const auto refused = [&](const std::string& url) { return "refused: `" + url + "` is not a " + domain + " host"; };
  const auto redirect = [&](const std::string& to) { return server->https_url("/redirect?to=" + to); };
  const std::string internal = "http://127.0.0.1:" + std::to_string(server->http_port()) + "/body?hex=696e7465726e616c";
  const std::string by_name = "https://localhost:" + std::to_string(server->https_port()) + "/body?hex=6f6b";
  const std::string itself = "https://" + domain + ":" + std::to_string(server->https_port()) + "/body?hex=6f6b";
  struct Case {
    std::string url;
    bool ok;
    std::string text;  // the fetched text, or the error
    size_t requests;   // what the server was asked
  };
  const Case cases[] = {
      {redirect(internal), false, refused(internal), 1},
      {redirect(by_name), false, refused(by_name), 1},
      {redirect(itself), false, refused(itself), 1},
      // A later hop is held to the same rule.
      {redirect(server->https_url("/redirect?to=" + internal, "mirror")), false, refused(internal), 2},
      // Plain http on a product host is still fetched.
      {redirect(server->http_url("/body?hex=6f6b", "mirror")), true, "ok", 2},
  };
  for (const auto& c : cases) {
    const auto before = server->requests().size();
    const auto got = call({{"url", c.url}});
    ASSERT_EQ(got.ok, c.ok) << c.url << ": " << got.payload;
    EXPECT_EQ(got.ok ? text_of(got) : got.payload, c.text) << c.url;
    EXPECT_EQ(server->requests().size() - before, c.requests) << c.url;
  }
}

TEST_F(FetchText, ABodyPast16MiBIsRefused) {
  constexpr std::uint64_t kLimit = 16 * 1024 * 1024;
  testing::TempDir dir;
  testing::write_file(dir / "limit.txt", std::string(kLimit, 'a'));
  const auto exact = call({{"url", server->https_url("/file?path=" + (dir / "limit.txt").string())}});
  ASSERT_TRUE(exact.ok) << exact.payload.substr(0, 200);
  // The letters quoted are the whole answer: compared as they are, since parsing 16 MiB takes half
  // a minute under the sanitizers.
  EXPECT_TRUE(exact.payload == '"' + std::string(kLimit, 'a') + '"') << exact.payload.size();

  const std::string past = std::to_string(kLimit + 1);
  // Announced, sent without a length, chunked, or endless: reading stops at the limit.
  for (const std::string& target :
       {"/bytes/" + past, "/no-length?n=" + past, "/chunked?n=" + past + "&chunk=65536", std::string("/endless")}) {
    const auto got = call({{"url", server->https_url(target)}});
    EXPECT_FALSE(got.ok) << target;
    EXPECT_EQ(got.payload, "refused: the response is larger than 16 MiB") << target;
  }
}

TEST_F(FetchText, IsRateLimitedUnderItsName) {
  auto client_calls = [&](int n) {
    auto answers = std::make_shared<std::vector<Answer>>();
    for (int i = 0; i < n; ++i) {
      InvokeCall c{"fetch_text", {{"url", "https://example.com/"}}, Responder(main, [answers](bool ok, std::string p) {
                     answers->push_back({ok, std::move(p)});
                   })};
      EXPECT_TRUE(invoke_handler(app, c));
    }
    EXPECT_TRUE(main.pump_until([&] { return answers->size() == static_cast<size_t>(n); }));
    return *answers;
  };
  const auto answers = client_calls(11);
  const auto limited = std::count_if(answers.begin(), answers.end(), [](const Answer& a) {
    return a.payload == "rate-limited: max 10 calls/sec for `fetch_text`";
  });
  EXPECT_EQ(limited, 1);
}

TEST_F(FetchText, UnusableProxyVariablesAreNamedNeverQuoted) {
  for (const auto& p : testing::kUnusableProxies) {
    SCOPED_TRACE(p.variable);
    testing::ScopedEnv env(p.variable, p.value);
    const auto got =
        call({{"url", p.https ? server->https_url("/body?hex=6f6b") : server->http_url("/body?hex=6f6b")}});
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.payload, testing::unusable_proxy_text(p));
    // A variable that other requests use does not stand in the way of this one.
    const auto other =
        call({{"url", p.https ? server->http_url("/body?hex=6f6b") : server->https_url("/body?hex=6f6b")}});
    if (std::string_view(p.variable) != "all_proxy" && std::string_view(p.variable) != "ALL_PROXY") {
      ASSERT_TRUE(other.ok) << other.payload;
      EXPECT_EQ(text_of(other), "ok");
    } else {
      EXPECT_EQ(other.payload, testing::unusable_proxy_text(p));
    }
  }
}

TEST_F(FetchText, ThroughProxies) {
  if (auto why = testing::ForwardProxy::unavailable()) GTEST_SKIP() << *why;
  testing::ForwardProxy proxy;
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  {
    // An upper-case HTTP_PROXY alone carries a plain http fetch.
    testing::ScopedEnv env("HTTP_PROXY", address);
    const auto got = call({{"url", server->http_url("/body?hex=7570706572")}});
    ASSERT_TRUE(got.ok) << got.payload;
    EXPECT_EQ(text_of(got), "upper");
    EXPECT_NE(proxy.log().find(": GET " + server->http_url("/body?hex=7570706572") + " HTTP/1.1"), std::string::npos)
        << proxy.log();
  }
  {
    // A ProxyConfig carries https too, whatever the environment says.
    testing::ScopedEnv env("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()));
    const auto got =
        call({{"url", server->https_url("/body?hex=74756e6e656c")},
              {"proxy", {{"scheme", "http"}, {"host", "127.0.0.1"}, {"port", proxy.port()}, {"extra", 1}}}});
    ASSERT_TRUE(got.ok) << got.payload;
    EXPECT_EQ(text_of(got), "tunnel");
    EXPECT_NE(proxy.log().find(": CONNECT " + FaultServer::host() + ":" + std::to_string(server->https_port())),
              std::string::npos)
        << proxy.log();
  }
  {
    const auto got = call(
        {{"url", server->https_url("/body?hex=6f6b")}, {"proxy", json::array({"http", "127.0.0.1", proxy.port()})}});
    ASSERT_TRUE(got.ok) << got.payload;
    EXPECT_EQ(text_of(got), "ok");
  }
  testing::ForwardProxy refusing(/*refuse_connect=*/true);
  const auto got = call(
      {{"url", server->https_url("/body?hex=6f6b")}, {"proxy", json::array({"http", "127.0.0.1", refusing.port()})}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.payload, "CONNECT tunnel failed, response 403");
}

}  // namespace
}  // namespace tessary
