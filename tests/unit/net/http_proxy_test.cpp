// Proxies: the environment layer, explicit ProxyConfig addresses, and a real forward proxy.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "src/net/http_client.hpp"
#include "support/fault_server.hpp"
#include "support/forward_proxy.hpp"
#include "support/ports.hpp"
#include "support/proxy_env.hpp"

namespace tessary {
namespace {

using testing::FaultServer;
using testing::ForwardProxy;

TEST(ProxyEnvironment, LowerCaseWinsAndEmptyMeansUnset) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> http, https, all, no;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, {}},
      {{{"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", {}, {}, {}},
      {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, "http://lower:1", {}, {}, {}},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", {}, {}, {}},
      {{{"https_proxy", ""}}, {}, {}, {}, {}},
      {{{"HTTPS_PROXY", "h:2"}, {"ALL_PROXY", "socks5h://a:3"}, {"no_proxy", "x"}, {"NO_PROXY", "y"}},
       {},
       "h:2",
       "socks5h://a:3",
       "x"},
      {{{"all_proxy", "a:1"}, {"NO_PROXY", "*"}}, {}, {}, "a:1", "*"},
  };
  for (const auto& c : cases) {
    const auto env = read_proxy_environment([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(env.http, c.http);
    EXPECT_EQ(env.https, c.https);
    EXPECT_EQ(env.all, c.all);
    EXPECT_EQ(env.no, c.no);
  }
}

// The second line of defence: whatever libcurl says, no user name or password gets through.
TEST(ProxyEnvironment, ErrorTextsLoseTheirUserinfo) {
  const std::pair<const char*, const char*> cases[] = {
      {"Unsupported proxy syntax in 'http://alice:S3cretPw@proxy.internal:99999'",
       "Unsupported proxy syntax in 'http://proxy.internal:99999'"},
      {"Unsupported proxy scheme for 'ftp://alice:S3cretPw@proxy'", "Unsupported proxy scheme for 'ftp://proxy'"},
      {"bad proxy 'alice:S3cretPw@proxy:1' here", "bad proxy 'proxy:1' here"},
      {"two: http://a:b@x and \"socks5://c:d@y\"", "two: http://x and \"socks5://y\""},
      {"an @ and a password with an @: http://al@ce:p@ss@proxy", "an @ and a password with an @: http://proxy"},
      {"a password with a quote 'http://alice:pa'ss@proxy'", "a password with a quote 'http://proxy'"},
      {"Could not resolve proxy: proxy.internal", "Could not resolve proxy: proxy.internal"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(without_userinfo(text), expected) << text;
}

TEST(ProxyEnvironment, UsableProxyAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"http://proxy:3128", true},     {"proxy:3128", true},
      {"https://a:b@proxy:443", true}, {"socks5h://proxy:1080", true},
      {"socks4a://proxy", true},       {"http://proxy:99999", false},
      {"ftp://proxy:21", false},       {"gopher://proxy", false},
      {"file:///etc/passwd", false},   {"http://", false},
      {"http://pro xy:1", false},      {"http://[proxy]:1", false},
  };
  for (const auto& [address, usable] : cases) EXPECT_EQ(check_proxy_address(address).ok(), usable) << address;
}

TEST(ProxyEnvironment, ProxyForUrl) {
  const ProxyEnvironment plain{"http://hp:1", "http://sp:2", "http://ap:3", std::nullopt};
  const ProxyEnvironment all_only{std::nullopt, std::nullopt, "http://ap:3", std::nullopt};
  const auto with_no = [&](std::string no) {
    ProxyEnvironment e = plain;
    e.no = std::move(no);
    return e;
  };
  struct Case {
    ProxyEnvironment env;
    std::string url;
    std::string proxy;  // empty: direct
  };
  const Case cases[] = {
      {plain, "http://dl.example.com/", "http://hp:1"},
      {plain, "https://dl.example.com/", "http://sp:2"},
      {all_only, "https://dl.example.com/", "http://ap:3"},
      {all_only, "http://dl.example.com/", "http://ap:3"},
      {ProxyEnvironment{}, "https://dl.example.com/", ""},
      // No proxy for loopback unless no_proxy says so.
      {plain, "http://localhost:5000/", "http://hp:1"},
      {with_no("*"), "https://dl.example.com/", ""},
      // Domains match themselves and their subdomains, with or without a leading dot.
      {with_no("example.com"), "https://example.com/", ""},
      {with_no("example.com"), "https://dl.example.com/", ""},
      {with_no(".example.com"), "https://example.com/", ""},
      {with_no(".example.com"), "https://a.b.example.com/", ""},
      {with_no("example.com"), "https://badexample.com/", "http://sp:2"},
      {with_no("dl.example.com"), "https://example.com/", "http://sp:2"},
      // Lists: commas, blanks, empty entries, case, trailing dots.
      {with_no(" foo.org , ,EXAMPLE.com "), "https://dl.example.com/", ""},
      {with_no("foo.org,bar.org"), "https://dl.example.com/", "http://sp:2"},
      {with_no("example.com."), "https://dl.example.com/", ""},
      {with_no("example.com"), "https://dl.example.com./", ""},
      // Ports: an entry with one matches that port only.
      {with_no("example.com:8443"), "https://dl.example.com:8443/", ""},
      {with_no("example.com:8443"), "https://dl.example.com/", "http://sp:2"},
      {with_no("example.com:443"), "https://dl.example.com/", ""},
      {with_no("example.com:x"), "https://dl.example.com/", "http://sp:2"},
      // IP addresses match exactly, in any spelling our parser reads.
      {with_no("127.0.0.1"), "http://127.0.0.1:5000/", ""},
      {with_no("127.0.0.1"), "http://127.0.0.2/", "http://hp:1"},
      {with_no("0.0.1"), "http://127.0.0.1/", "http://hp:1"},
      {with_no("::1"), "http://[::1]:5000/", ""},
      {with_no("[0:0::1]:5000"), "http://[::1]:5000/", ""},
      {with_no("[::1]:5001"), "http://[::1]:5000/", "http://hp:1"},
      // International names compare in their ASCII form.
      {with_no("bücher.example"), "https://dl.xn--bcher-kva.example/", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(env_proxy_for(*url, c.env), c.proxy) << c.url << " no_proxy=" << c.env.no.value_or("(unset)");
  }
}

TEST(ExplicitProxy, AddressesLibcurlCannotUseAreRefused) {
  struct Case {
    ProxyConfig proxy;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{"http", "127.0.0.1", 3128}, std::nullopt},
      {{"https", "proxy.example", 443}, std::nullopt},
      {{"socks5h", "proxy.example", 1080}, std::nullopt},
      {{"HTTP", "proxy.example", 3128}, std::nullopt},
      {{"ftp", "proxy.example", 21}, "invalid proxy: Unsupported protocol"},
      {{"", "proxy.example", 3128}, "invalid proxy: Bad scheme"},
      {{"http", "", 3128}, "invalid proxy: No host part in the URL"},
      {{"http", "bad host", 3128}, "invalid proxy: Bad hostname"},
      {{"http", "[::1", 3128}, "invalid proxy: Bad IPv6 address"},
  };
  for (const auto& c : cases) {
    auto client = build_http_client(c.proxy);
    EXPECT_EQ(client.ok(), !c.error) << proxy_address(c.proxy);
    if (!client.ok() && c.error) {
      EXPECT_EQ(client.error(), *c.error) << proxy_address(c.proxy);
    }
  }
  EXPECT_EQ(proxy_address({"http", "proxy.example", 3128}), "http://proxy.example:3128");
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::product_domain_is_loopback())
      GTEST_SKIP() << "the product domain " TESSARY_PRODUCT_DOMAIN " is not a *.localhost name (see scripts/test)";
    server = std::make_unique<FaultServer>();
  }

  std::string dead_proxy() const { return "http://127.0.0.1:" + std::to_string(dead_port); }

  testing::CleanProxyEnv clean;
  std::unique_ptr<FaultServer> server;
  const std::uint16_t dead_port = testing::unused_loopback_port();
};

// A proxy nobody listens on: requests that went to it fail, requests that skipped it succeed.
TEST_F(ProxyTest, ChoiceOfProxyWithoutAForwardProxy) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    std::optional<ProxyConfig> proxy;
    HttpClientOptions options;
    std::string url;
    bool through_dead_proxy;
  };
  const ProxyConfig dead{"http", "127.0.0.1", dead_port};
  const HttpClientOptions both{.schemes = HttpSchemes::HttpAndHttps};
  const std::string https_url = server->https_url("/bytes/10");
  const std::string http_url = server->http_url("/bytes/10");
  const Case cases[] = {
      {{}, std::nullopt, both, https_url, false},
      {{{"HTTPS_PROXY", dead_proxy()}}, std::nullopt, both, https_url, true},
      {{{"HTTP_PROXY", dead_proxy()}}, std::nullopt, both, http_url, true},
      {{{"HTTP_PROXY", dead_proxy()}}, std::nullopt, both, https_url, false},
      {{{"ALL_PROXY", dead_proxy()}}, std::nullopt, both, https_url, true},
      {{{"https_proxy", dead_proxy()}, {"NO_PROXY", TESSARY_PRODUCT_DOMAIN}}, std::nullopt, both, https_url, false},
      {{{"https_proxy", dead_proxy()}, {"no_proxy", "other.example"}}, std::nullopt, both, https_url, true},
      {{}, dead, both, https_url, true},
      {{}, dead, both, http_url, true},
      // An explicit proxy ignores no_proxy like the rest of the environment.
      {{{"NO_PROXY", "*"}}, dead, both, https_url, true},
      // Requests to this machine that must never take a proxy.
      {{{"HTTPS_PROXY", dead_proxy()}, {"ALL_PROXY", dead_proxy()}},
       std::nullopt,
       {.schemes = HttpSchemes::HttpAndHttps, .never_proxy = true},
       https_url,
       false},
      {{}, dead, {.schemes = HttpSchemes::HttpAndHttps, .never_proxy = true}, https_url, false},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<testing::ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<testing::ScopedEnv>(name, value));
    auto client = build_http_client(c.proxy, c.options);
    ASSERT_TRUE(client.ok()) << client.error();
    auto got = client->send_read_whole(HttpRequest{"GET", c.url, {}, {}});
    if (c.through_dead_proxy) {
      ASSERT_FALSE(got.ok()) << c.url;
      EXPECT_EQ(got.error().kind, HttpErrorKind::Proxy) << got.error().text;
      EXPECT_TRUE(got.error().text.starts_with("Failed to connect to 127.0.0.1 port " + std::to_string(dead_port)))
          << got.error().text;
    } else {
      ASSERT_TRUE(got.ok()) << c.url << ": " << got.error().text;
      EXPECT_EQ(got->first.status, 200);
    }
  }
}

class ForwardProxyTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    if (IsSkipped()) return;
    if (auto why = ForwardProxy::unavailable()) GTEST_SKIP() << *why;
  }
};

TEST_F(ForwardProxyTest, ExplicitProxyCarriesEveryRequestAndIgnoresTheEnvironment) {
  ForwardProxy proxy;
  testing::ScopedEnv dead_https("HTTPS_PROXY", dead_proxy());
  testing::ScopedEnv dead_http("http_proxy", dead_proxy());
  auto client =
      build_http_client(ProxyConfig{"http", "127.0.0.1", proxy.port()}, {.schemes = HttpSchemes::HttpAndHttps});
  ASSERT_TRUE(client.ok()) << client.error();

  const std::string tls_target = FaultServer::host() + ":" + std::to_string(server->https_port());
  auto tunnelled = client->send_read_whole(HttpRequest{"GET", server->https_url("/bytes/5000"), {}, {}});
  ASSERT_TRUE(tunnelled.ok()) << tunnelled.error().text;
  EXPECT_EQ(tunnelled->second, testing::fault_pattern(5000));
  EXPECT_NE(proxy.log().find("Request (file descriptor"), std::string::npos);
  EXPECT_NE(proxy.log().find(": CONNECT " + tls_target + " HTTP/1.1"), std::string::npos) << proxy.log();

  auto plain = client->send_read_whole(HttpRequest{"GET", server->http_url("/bytes/7"), {}, {}});
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  EXPECT_EQ(plain->second, testing::fault_pattern(7));
  EXPECT_NE(proxy.log().find(": GET " + server->http_url("/bytes/7") + " HTTP/1.1"), std::string::npos) << proxy.log();
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(ForwardProxyTest, ARefusedTunnelIsAProxyError) {
  ForwardProxy proxy(/*refuse_connect=*/true);
  auto client = build_http_client(ProxyConfig{"http", "127.0.0.1", proxy.port()});
  ASSERT_TRUE(client.ok());
  auto got = client->send_read_whole(HttpRequest{"GET", server->https_url("/bytes/5"), {}, {}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, HttpErrorKind::Proxy);
  EXPECT_EQ(got.error().text, "CONNECT tunnel failed, response 403");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ForwardProxyTest, EnvironmentProxiesInEitherCase) {
  ForwardProxy proxy;
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* variable;
    std::string url;
    std::string logged;
  };
  const Case cases[] = {
      {"HTTP_PROXY", server->http_url("/bytes/3"), "GET " + server->http_url("/bytes/3")},
      {"http_proxy", server->http_url("/bytes/4"), "GET " + server->http_url("/bytes/4")},
      {"HTTPS_PROXY", server->https_url("/bytes/5"),
       "CONNECT " + FaultServer::host() + ":" + std::to_string(server->https_port())},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env(c.variable, address);
    const auto before = proxy.log().size();
    auto client = build_http_client(std::nullopt, {.schemes = HttpSchemes::HttpAndHttps});
    ASSERT_TRUE(client.ok());
    auto got = client->send_read_whole(HttpRequest{"GET", c.url, {}, {}});
    ASSERT_TRUE(got.ok()) << c.variable << ": " << got.error().text;
    EXPECT_NE(proxy.log().find(c.logged, before), std::string::npos) << c.variable << "\n" << proxy.log();
  }
}

}  // namespace
}  // namespace tessary
