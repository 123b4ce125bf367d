// The HTTP client against the fault server: statuses, bodies, redirects, TLS and transfer faults.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/net/http_client.hpp"
#include "support/fault_server.hpp"
#include "support/ports.hpp"
#include "support/proxy_env.hpp"

namespace tessary {
namespace {

using testing::fault_pattern;
using testing::FaultServer;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::product_domain_is_loopback())
      GTEST_SKIP() << "the product domain " TESSARY_PRODUCT_DOMAIN " is not a *.localhost name (see scripts/test)";
    server = std::make_unique<FaultServer>();
  }

  static Result<std::pair<HttpResponseHead, std::string>, HttpError> get(const std::string& url,
                                                                         HttpClientOptions options = {}) {
    auto client = build_http_client(std::nullopt, options);
    if (!client) throw std::runtime_error(client.error());
    return client->send_read_whole(HttpRequest{"GET", url, {}, {}});
  }

  testing::CleanProxyEnv no_proxies;
  std::unique_ptr<FaultServer> server;
};

TEST_F(HttpClientTest, AnswersTheFinalResponse) {
  const std::string other = "https://" + FaultServer::host("other") + ":" + std::to_string(server->https_port());
  struct Case {
    std::string url;
    int status;
    std::optional<std::uint64_t> length;
    std::string body;
    size_t requests;  // hops the server saw
  };
  const Case cases[] = {
      {server->https_url("/bytes/100000?chunk=1000"), 200, 100000, fault_pattern(100000), 1},
      {server->http_url("/bytes/1000"), 200, 1000, fault_pattern(1000), 1},
      {server->https_url("/chunked?n=5000&chunk=700"), 200, std::nullopt, fault_pattern(5000), 1},
      {server->https_url("/no-length?n=3000"), 200, std::nullopt, fault_pattern(3000), 1},
      // HTTP/1.1 ends a body at its announced length; what follows is not body.
      {server->https_url("/lying-length?announce=10&send=20"), 200, 10, fault_pattern(10), 1},
      {server->https_url("/status/204"), 204, std::nullopt, "", 1},
      {server->https_url("/status/404"), 404, 11, "status 404\n", 1},
      {server->https_url("/status/500"), 500, 11, "status 500\n", 1},
      {server->https_url("/status/599"), 599, 11, "status 599\n", 1},
      // Only 301, 302, 303, 307 and 308 with a Location are followed.
      {server->https_url("/status/301"), 301, 11, "status 301\n", 1},
      {server->https_url("/redirect?status=300&to=/bytes/1"), 300, 12, "redirecting\n", 1},
      {server->https_url("/chain/10"), 200, 12, "end of chain", 11},
      // Locations resolve against the URL they came from.
      {server->https_url("/redirect?to=bytes/5"), 200, 5, fault_pattern(5), 2},
      {server->https_url("/redirect?status=307&to=//" + FaultServer::host("other") + ":" +
                         std::to_string(server->https_port()) + "/bytes/4"),
       200, 4, fault_pattern(4), 2},
      {server->https_url("/redirect?status=308&to=" + other + "/bytes/3"), 200, 3, fault_pattern(3), 2},
  };
  for (const auto& c : cases) {
    const auto before = server->requests().size();
    auto got = get(c.url, {.schemes = HttpSchemes::HttpAndHttps});
    ASSERT_TRUE(got.ok()) << c.url << ": " << got.error().text;
    EXPECT_EQ(got->first.status, c.status) << c.url;
    EXPECT_EQ(got->first.content_length, c.length) << c.url;
    EXPECT_EQ(got->second, c.body) << c.url;
    EXPECT_EQ(server->requests().size() - before, c.requests) << c.url;
  }
}

TEST_F(HttpClientTest, Failures) {
  const std::string nobody =
      "https://" + FaultServer::host() + ":" + std::to_string(testing::unused_loopback_port()) + "/";
  const std::string port = std::to_string(server->https_port());
  struct Case {
    std::string url;
    HttpClientOptions options;
    HttpErrorKind kind;
    std::string text;
    bool reached_server;
  };
  const HttpClientOptions https_only{};
  const HttpClientOptions both{.schemes = HttpSchemes::HttpAndHttps};
  const Case cases[] = {
      {server->https_url("/bytes/1", "untrusted"), https_only, HttpErrorKind::Tls,
       "SSL certificate problem: unable to get local issuer certificate", false},
      {server->https_url("/bytes/1", "expired"), https_only, HttpErrorKind::Tls,
       "SSL certificate problem: certificate has expired", false},
      {server->https_url("/bytes/1", "wrong-name"), https_only, HttpErrorKind::Tls,
       "SSL: no alternative certificate subject name matches target host name '" + FaultServer::host("wrong-name") +
           "'",
       false},
      {nobody, https_only, HttpErrorKind::Connect,
       "Failed to connect to " + FaultServer::host() + " port " + nobody.substr(nobody.rfind(':') + 1, 5), false},
      // Our own rules, before anything is sent.
      {server->http_url("/bytes/1"), https_only, HttpErrorKind::Refused, "refused: the scheme `http` is not allowed",
       false},
      {"ftp://" + FaultServer::host() + "/x", both, HttpErrorKind::Refused, "refused: the scheme `ftp` is not allowed",
       false},
      {"file:///etc/passwd", both, HttpErrorKind::Refused, "refused: the scheme `file` is not allowed", false},
      {"dl.example/x", both, HttpErrorKind::Refused, "invalid URL: relative URL without a base", false},
      // A host our parser takes and libcurl does not read the same way.
      {"https://a!b." TESSARY_PRODUCT_DOMAIN ":" + port + "/bytes/1", https_only, HttpErrorKind::Refused,
       "refused: libcurl reads another host in this URL", false},
      // Redirects.
      {server->https_url("/redirect?to=" + server->http_url("/bytes/1")), https_only, HttpErrorKind::Redirect,
       "redirect refused: the scheme `http` is not allowed", true},
      {server->https_url("/redirect?to=ftp://" + FaultServer::host() + "/x"), both, HttpErrorKind::Redirect,
       "redirect refused: the scheme `ftp` is not allowed", true},
      {server->https_url("/redirect?to=https://%5B::1/"), both, HttpErrorKind::Redirect,
       "redirect refused: invalid Location: invalid IPv6 address", true},
      {server->https_url("/chain/11"), https_only, HttpErrorKind::Redirect, "too many redirects (more than 10)", true},
      // The body breaks off.
      {server->https_url("/cut/close?n=1000"), https_only, HttpErrorKind::Interrupted,
       "transfer closed with 500 bytes remaining to read", true},
      {server->https_url("/lying-length?announce=1000&send=300"), https_only, HttpErrorKind::Interrupted,
       "transfer closed with 700 bytes remaining to read", true},
      {server->https_url("/chunked-cut?n=1000"), https_only, HttpErrorKind::Interrupted,
       "transfer closed with outstanding read data remaining", true},
      {server->http_url("/cut/reset?n=100000"), both, HttpErrorKind::Interrupted,
       "Recv failure: Connection reset by peer", true},
      // Nothing arrives: the stall limit ends it (shortened here from its 60 s).
      {server->https_url("/stall"),
       {.stall_limit = std::chrono::seconds(1)},
       HttpErrorKind::Interrupted,
       "no data received for 1 seconds",
       true},
      // Long enough for a sanitized handshake on a loaded machine: the body's silence ends it, not
      // the connection's set-up.
      {server->https_url("/stall?after=100"),
       {.total_timeout = std::chrono::seconds(2)},
       HttpErrorKind::Timeout,
       "Operation timed out after",
       true},
  };
  for (const auto& c : cases) {
    const auto before = server->requests().size();
    auto got = get(c.url, c.options);
    ASSERT_FALSE(got.ok()) << c.url;
    EXPECT_EQ(got.error().kind, c.kind) << c.url << ": " << got.error().text;
    EXPECT_TRUE(got.error().text.starts_with(c.text)) << c.url << ": " << got.error().text;
    EXPECT_EQ(server->requests().size() > before, c.reached_server) << c.url;
  }
}

// The caller's rule is asked about each redirect's target before it is asked for, ahead of the
// scheme rule, and the first refusal ends the send with the rule's own text.
TEST_F(HttpClientTest, ARedirectRuleIsAskedAboutEveryHop) {
  std::vector<std::string> asked;
  const HttpClientOptions options{.redirect_rule = [&asked](const Url& next) -> Status<> {
    asked.push_back(next.href());
    if (next.host() && next.host()->starts_with("stranger.")) return err("no strangers: " + next.href());
    return ok_unit;
  }};
  const auto stranger = server->https_url("/bytes/1", "stranger");
  const auto stranger_http = server->http_url("/bytes/1", "stranger");
  const auto mirror = server->https_url("/redirect?to=" + stranger, "mirror");
  struct Case {
    std::string url;
    std::optional<std::string> refusal;
    std::vector<std::string> asked;
    size_t requests;
  };
  const Case cases[] = {
      {server->https_url("/bytes/1"), std::nullopt, {}, 1},
      {server->https_url("/redirect?to=/bytes/1"), std::nullopt, {server->https_url("/bytes/1")}, 2},
      {server->https_url("/redirect?to=" + stranger), "no strangers: " + stranger, {stranger}, 1},
      {server->https_url("/redirect?to=" + stranger_http), "no strangers: " + stranger_http, {stranger_http}, 1},
      {server->https_url("/redirect?to=" + mirror), "no strangers: " + stranger, {mirror, stranger}, 2},
  };
  for (const auto& c : cases) {
    asked.clear();
    const auto before = server->requests().size();
    auto got = get(c.url, options);
    EXPECT_EQ(got.ok(), !c.refusal) << c.url;
    if (c.refusal && !got.ok()) {
      EXPECT_EQ(got.error().kind, HttpErrorKind::RedirectRule) << c.url;
      EXPECT_EQ(got.error().text, *c.refusal) << c.url;
    }
    EXPECT_EQ(asked, c.asked) << c.url;
    EXPECT_EQ(server->requests().size() - before, c.requests) << c.url;
  }
}

TEST_F(HttpClientTest, ResetUnderTlsIsAnInterruption) {
  auto got = get(server->https_url("/cut/reset?n=100000"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, HttpErrorKind::Interrupted) << got.error().text;
}

TEST_F(HttpClientTest, StreamsTheBodyAfterTheHead) {
  auto client = build_http_client(std::nullopt);
  ASSERT_TRUE(client.ok());
  std::vector<std::string> events;
  std::string body;
  HttpSink sink{[&](const HttpResponseHead& head) {
                  events.push_back("head " + std::to_string(head.status) + " " + std::to_string(*head.content_length));
                  return true;
                },
                [&](std::string_view chunk) -> Status<> {
                  if (events.back() != "chunk") events.push_back("chunk");
                  body.append(chunk);
                  return ok_unit;
                }};
  auto head = client->send(HttpRequest{"GET", server->https_url("/bytes/300000?chunk=1000"), {}, {}}, sink);
  ASSERT_TRUE(head.ok()) << head.error().text;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(events, (std::vector<std::string>{"head 200 300000", "chunk"}));
  EXPECT_EQ(body, fault_pattern(300000));
}

TEST_F(HttpClientTest, SinkEndsTheTransfer) {
  auto client = build_http_client(std::nullopt);
  ASSERT_TRUE(client.ok());
  struct Case {
    bool take_head;
    std::optional<std::string> chunk_error;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      // A head refused: the answer is the head, and no body byte is read.
      {false, std::nullopt, true, ""},
      {true, "disk full", false, "disk full"},
  };
  for (const auto& c : cases) {
    size_t chunks = 0;
    HttpSink sink{[&](const HttpResponseHead&) { return c.take_head; },
                  [&](std::string_view) -> Status<> {
                    ++chunks;
                    if (c.chunk_error) return err(*c.chunk_error);
                    return ok_unit;
                  }};
    auto head = client->send(HttpRequest{"GET", server->https_url("/bytes/1000000"), {}, {}}, sink);
    EXPECT_EQ(head.ok(), c.ok);
    if (head.ok()) {
      EXPECT_EQ(head->status, 200);
      EXPECT_EQ(chunks, 0u);
    } else {
      EXPECT_EQ(head.error().kind, HttpErrorKind::Sink);
      EXPECT_EQ(head.error().text, c.error);
      EXPECT_EQ(chunks, 1u);
    }
  }
  // The client stays usable after a transfer was ended early.
  auto again = client->send_read_whole(HttpRequest{"GET", server->https_url("/bytes/10"), {}, {}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->second, fault_pattern(10));
}

TEST_F(HttpClientTest, TrailersAfterAChunkedBodyAreNoSecondHead) {
  auto client = build_http_client(std::nullopt);
  ASSERT_TRUE(client.ok());
  int heads = 0;
  std::string body;
  HttpSink sink{[&](const HttpResponseHead&) { return ++heads == 1; },
                [&](std::string_view piece) -> Status<> {
                  body.append(piece);
                  return ok_unit;
                }};
  auto head = client->send(HttpRequest{"GET", server->https_url("/chunked?n=3000&chunk=700&trailer=1"), {}, {}}, sink);
  ASSERT_TRUE(head.ok()) << head.error().text;
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(body, fault_pattern(3000));
}

// Only silence ends a transfer: a slow answer that keeps coming is never cut, and an answer that
// never starts is.
TEST_F(HttpClientTest, TheStallLimitCountsSilenceOnly) {
  HttpClientOptions options{.schemes = HttpSchemes::HttpAndHttps, .stall_limit = std::chrono::seconds(2)};
  // One byte every 1.5 s: under a byte a second, never 2 s without one.
  auto slow = get(server->https_url("/bytes/4?chunk=1&pause=1500"), options);
  ASSERT_TRUE(slow.ok()) << slow.error().text;
  EXPECT_EQ(slow->second, fault_pattern(4));

  // A listener that never accepts: connected through the backlog, then nothing ever comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto silent = get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", options);
  ::close(listener);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().kind, HttpErrorKind::Interrupted);
  EXPECT_EQ(silent.error().text, "no data received for 2 seconds");
}

TEST_F(HttpClientTest, BodyPiecesGatherWhatArrivesTogether) {
  auto client = build_http_client(std::nullopt);
  ASSERT_TRUE(client.ok());
  struct Case {
    std::string target;
    std::uint64_t size;
    std::optional<size_t> block;  // blocks sent apart: a piece never cuts one
    size_t most_pieces = 0;       // else a body sent in one go gathers into at most this many
  };
  const Case cases[] = {
      // Blocks written 150 ms apart go out one by one, each piece waiting 50 ms at most; a busy
      // machine may still read several at once, but never part of one.
      {"/bytes/3000?chunk=1000&pause=150", 3000, 1000},
      {"/chunked?n=1200&chunk=500&pause=150", 1200, 500},
      // One byte per TLS record: far fewer pieces than records, also when a loaded machine sends
      // the records slowly.
      {"/bytes/20000?chunk=1", 20000, std::nullopt, 500},
      {"/bytes/3000000", 3000000, std::nullopt, 3000},
  };
  for (const auto& c : cases) {
    std::vector<size_t> pieces;
    std::string body;
    HttpSink sink{nullptr, [&](std::string_view piece) -> Status<> {
                    pieces.push_back(piece.size());
                    body.append(piece);
                    return ok_unit;
                  }};
    auto head = client->send(HttpRequest{"GET", server->https_url(c.target), {}, {}}, sink);
    ASSERT_TRUE(head.ok()) << c.target << ": " << head.error().text;
    EXPECT_EQ(body, fault_pattern(c.size)) << c.target;
    if (c.block) {
      size_t received = 0;
      for (const size_t n : pieces) {
        received += n;
        EXPECT_TRUE(received % *c.block == 0 || received == c.size) << c.target << ": a piece ends at " << received;
      }
    } else {
      EXPECT_LE(pieces.size(), c.most_pieces) << c.target;
      for (const size_t n : pieces) EXPECT_LE(n, 1024u * 1024 + 16384) << c.target;
    }
  }
}

// A sink may keep each piece's buffer instead of copying it: taking it whole, or swapping in a
// spent one that still holds old bytes, which must never reach the next piece.
TEST_F(HttpClientTest, ASinkMayTakeEachPiecesBuffer) {
  auto client = build_http_client(std::nullopt);
  ASSERT_TRUE(client.ok());
  for (const bool swap_in : {false, true}) {
    std::vector<std::string> pieces;
    HttpSink sink{nullptr, [&](std::string& piece) -> Status<> {
                    std::string spent(swap_in ? 4096 : 0, 'x');
                    pieces.push_back(std::move(piece));
                    if (swap_in) piece.swap(spent);
                    return ok_unit;
                  }};
    auto head = client->send(HttpRequest{"GET", server->https_url("/bytes/3000000"), {}, {}}, sink);
    ASSERT_TRUE(head.ok()) << head.error().text;
    std::string body;
    for (const auto& piece : pieces) body += piece;
    EXPECT_GT(pieces.size(), 1u) << swap_in;
    EXPECT_EQ(body, fault_pattern(3000000)) << swap_in;
  }
}

TEST_F(HttpClientTest, AnExceptionInTheSinkReachesTheCaller) {
  auto client = build_http_client(std::nullopt);
  ASSERT_TRUE(client.ok());
  HttpSink sink{nullptr, [](std::string_view) -> Status<> { throw std::runtime_error("sink broke"); }};
  EXPECT_THROW(client->send(HttpRequest{"GET", server->https_url("/bytes/10"), {}, {}}, sink), std::runtime_error);
}

TEST_F(HttpClientTest, SendsNothingOfItsOwn) {
  auto client = build_http_client(std::nullopt);
  ASSERT_TRUE(client.ok());
  const std::string body(5000, 'b');
  auto got = client->send_read_whole(
      HttpRequest{"POST", server->https_url("/echo"), {{"Content-Type", "text/plain"}, {"X-Empty", ""}}, body});
  ASSERT_TRUE(got.ok()) << got.error().text;
  const std::string& echo = got->second;
  EXPECT_TRUE(echo.starts_with("POST /echo HTTP/1.1\r\n")) << echo;
  EXPECT_NE(echo.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\r\nX-Empty:"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\r\nContent-Length: 5000\r\n"), std::string::npos) << echo;
  EXPECT_TRUE(echo.ends_with("\r\n\r\n" + body)) << echo;
  for (const char* absent : {"User-Agent", "Accept-Encoding", "Expect"})
    EXPECT_EQ(echo.find(absent), std::string::npos) << absent << " in " << echo;
}

TEST_F(HttpClientTest, RedirectsRewriteTheMethodAndKeepCredentialsToTheirOrigin) {
  const std::string other = "https://" + FaultServer::host("other") + ":" + std::to_string(server->https_port());
  struct Case {
    int status;
    std::string to;
    std::string request_line;
    bool body;
    bool authorization;
  };
  const Case cases[] = {
      {301, "/echo", "GET /echo HTTP/1.1", false, true},
      {302, "/echo", "GET /echo HTTP/1.1", false, true},
      {303, "/echo", "GET /echo HTTP/1.1", false, true},
      {307, "/echo", "POST /echo HTTP/1.1", true, true},
      {308, "/echo", "POST /echo HTTP/1.1", true, true},
      // Another host never sees the credentials.
      {307, other + "/echo", "POST /echo HTTP/1.1", true, false},
      {302, other + "/echo", "GET /echo HTTP/1.1", false, false},
  };
  auto client = build_http_client(std::nullopt);
  ASSERT_TRUE(client.ok());
  for (const auto& c : cases) {
    const std::string url = server->https_url("/redirect?status=" + std::to_string(c.status) + "&to=" + c.to);
    auto got = client->send_read_whole(
        HttpRequest{"POST",
                    url,
                    {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}, {"X-Kept", "1"}},
                    "{\"a\":1}"});
    ASSERT_TRUE(got.ok()) << got.error().text;
    const std::string& echo = got->second;
    EXPECT_TRUE(echo.starts_with(c.request_line + "\r\n")) << c.status << " " << echo;
    EXPECT_EQ(echo.ends_with("{\"a\":1}"), c.body) << c.status << " " << echo;
    EXPECT_EQ(echo.find("Content-Type: application/json") != std::string::npos, c.body) << c.status << " " << echo;
    EXPECT_EQ(echo.find("Authorization: Bearer secret") != std::string::npos, c.authorization)
        << c.status << " " << echo;
    EXPECT_NE(echo.find("X-Kept: 1"), std::string::npos) << echo;
  }
}

TEST_F(HttpClientTest, TheParsedHostIsTheOneReached) {
  // libcurl alone reads "dl...:P\" as a user name and connects to the host after the "@"; the
  // request must reach the host our parser saw.
  FaultServer elsewhere;
  const std::string url = "https://" + FaultServer::host() + ":" + std::to_string(server->https_port()) + "\\@" +
                          FaultServer::host("other") + ":" + std::to_string(elsewhere.https_port()) + "/echo";
  auto got = get(url);
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->first.status, 404);
  EXPECT_TRUE(elsewhere.requests().empty());
  const std::vector<std::string> expected = {"https GET /@" + FaultServer::host("other") + ":" +
                                             std::to_string(elsewhere.https_port()) + "/echo " + FaultServer::host() +
                                             ":" + std::to_string(server->https_port())};
  EXPECT_EQ(server->requests(), expected);
}

TEST(ReasonPhrase, Table) {
  const std::pair<int, std::string_view> cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {511, "Network Authentication Required"},
      {306, "<unknown status code>"},
      {599, "<unknown status code>"},
      {0, "<unknown status code>"},
      {999, "<unknown status code>"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

}  // namespace
}  // namespace tessary
