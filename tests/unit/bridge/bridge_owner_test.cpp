// Who holds a bridge port: the kernel's socket tables read from rows as the kernel prints them,
// and bridge_request through the command table against real services of this account and of
// another one: the session's token and typed keys reach our own service, never a stranger's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/listening_sockets.hpp"
#include "src/app/commands.hpp"
#include "src/app/startup.hpp"
#include "src/bridge/bridge_request.hpp"
#include "src/net/http_client.hpp"
#include "support/command_call.hpp"
#include "support/fake_main_thread.hpp"
#include "support/other_account.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

using namespace std::chrono_literals;
using platform::ListeningSocket;
using Address = std::array<std::uint8_t, 16>;

Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}
Address v6(std::initializer_list<std::uint8_t> tail, std::initializer_list<std::uint8_t> head = {}) {
  Address address{};
  std::copy(head.begin(), head.end(), address.begin());
  std::copy(tail.begin(), tail.end(), address.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return address;
}

// Rows as this (little-endian) machine's kernel prints them.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 41001 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:13EC 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 41002 1 "
    "0000000000000000 100 0 0 10 0\n"
    // Established, not listening.
    "   2: 0100007F:1388 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000        0 41003 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "   3: 0501A8C0:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41004 1 "
    "0000000000000000 100 0 0 10 0\n"
    // Not rows: cut short, an address of the wrong length, a port of five digits, no uid.
    "   4: 0100007F:1388 00000000:0000 0A\n"
    "   5: 00007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 41005 1\n"
    "   6: 0100007F:01388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 41006 1\n"
    "   7: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     x        0 41007 1\n";

constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1388 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000 65534        0 52001 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:1389 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 52002 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:138A 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 52003 1 0000000000000000 100 0 0 10 0\n"
    "   3: 000080FE00000000FF005002FEFF0F0A:138B 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 52004 1 0000000000000000 100 0 0 10 0\n"
    // An IPv4-length address in the IPv6 table.
    "   4: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 52005 1\n";

TEST(ListeningSockets, ReadsTheListeningRowsOfBothTables) {
  struct Case {
    const char* what;
    std::string table;
    bool ipv6;
    std::vector<ListeningSocket> sockets;
  };
  const Case cases[] = {
      {"tcp",
       kTcp,
       false,
       {{v4(127, 0, 0, 1), 5000, 0, 41001},
        {v4(0, 0, 0, 0), 5100, 65534, 41002},
        {v4(192, 168, 1, 5), 8080, 1000, 41004}}},
      {"tcp6",
       kTcp6,
       true,
       {{v6({1}), 5000, 65534, 52001},
        {v6({}), 5001, 0, 52002},
        {v4(127, 0, 0, 1), 5002, 1000, 52003},
        {v6({0x02, 0x50, 0x00, 0xFF, 0x0A, 0x0F, 0xFF, 0xFE}, {0xFE, 0x80}), 5003, 1000, 52004}}},
      {"the tcp table read as tcp6", kTcp, true, {}},
      {"empty", "", false, {}},
      {"a heading alone", "  sl  local_address rem_address   st\n", false, {}},
      {"no final line feed",
       "   0: 0100007F:1388 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 9 1",
       false,
       {{v4(127, 0, 0, 1), 5000, 1000, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::parse_listening_sockets(c.table, c.ipv6), c.sockets);
  }
}

TEST(ListeningSockets, AddressesThatLocalhostReaches) {
  struct Case {
    const char* what;
    Address address;
    bool reached;
  };
  const Case cases[] = {
      {"127.0.0.1", v4(127, 0, 0, 1), true},
      {"127.1.2.3", v4(127, 1, 2, 3), true},
      {"0.0.0.0", v4(0, 0, 0, 0), true},
      {"10.0.0.5", v4(10, 0, 0, 5), false},
      {"0.0.0.1", v4(0, 0, 0, 1), false},
      {"::1", v6({1}), true},
      {"::", v6({}), true},
      {"::2", v6({2}), false},
      {"::127.0.0.1 (IPv4-compatible)", v6({127, 0, 0, 1}), false},
      {"fe80::1", v6({1}, {0xFE, 0x80}), false},
      {"::ffff:1:0:0:1 (not IPv4-mapped)", v6({0xFF, 0xFF, 0, 1, 0, 0, 0, 0, 0, 1}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::reaches_loopback(c.address), c.reached) << c.what;
}

TEST(ListeningSockets, ReadsConnectionRowsWithBothEnds) {
  const auto rows = platform::parse_socket_rows(kTcp, false);
  ASSERT_EQ(rows.size(), 4u);  // the four whole rows; the rest do not read as rows
  EXPECT_EQ(rows[2], (platform::SocketRow{{v4(127, 0, 0, 1), 5000}, {v4(127, 0, 0, 1), 0xD2F0}, 0x01, 1000, 41003}));
  const auto rows6 = platform::parse_socket_rows(kTcp6, true);
  ASSERT_EQ(rows6.size(), 4u);
  EXPECT_EQ(rows6[2].local, (platform::SocketEnd{v4(127, 0, 0, 1), 5002}));
}

TEST(ListeningSockets, ReadsAddressesInTheTablesForm) {
  struct Case {
    const char* text;
    std::optional<Address> address;
  };
  const Case cases[] = {
      {"127.0.0.1", v4(127, 0, 0, 1)},
      {"::1", v6({1})},
      {"::ffff:127.0.0.1", v4(127, 0, 0, 1)},
      {"fe80::1", v6({1}, {0xFE, 0x80})},
      {"localhost", std::nullopt},
      {"127.0.0.1:5000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parse_ip_address(c.text), c.address) << c.text;
}

TEST(BridgeRequest, TakesOnlyTheBridgesAddresses) {
  struct Case {
    const char* url;
    const char* configured;
    int loopback;  // 1 loopback, 0 the configured TLS bridge, -1 refused
  };
  const Case cases[] = {
      {"http://localhost:5000/api/ai/config", "", 1},
      {"http://127.0.0.1:7000/api/ai/admin/organizations", "", 1},
      {"http://[::1]:5103/api/ai/config", "", 1},
      {"http://LOCALHOST:5000/api/ai/config", "", 1},
      {"https://bridge.example.com/api/ai/config", "https://bridge.example.com", 0},
      {"https://bridge.example.com:443/api/ai/config", "https://bridge.example.com/", 0},
      // Another TLS host than the build's, or any TLS host when the build's bridge is loopback.
      {"https://elsewhere.example.com/api/ai/config", "https://bridge.example.com", -1},
      {"https://bridge.example.com/api/ai/config", "", -1},
      {"http://bridge.example.com/api/ai/config", "http://bridge.example.com", -1},
      {"http://127.0.0.2:5000/api/ai/config", "", -1},
      {"http://0.0.0.0:5000/api/ai/config", "", -1},
      {"http://user:pw@localhost:5000/api/ai/config", "", -1},
      {"http://localhost:5000/api/health", "", -1},
      {"http://localhost:5000/api/ai/../../admin", "", -1},
      {"ftp://localhost/api/ai/config", "", -1},
      {"not a url", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto target = bridge_target(c.url, c.configured);
    ASSERT_EQ(target.ok(), c.loopback >= 0) << (target ? "" : target.error());
    if (target) {
      EXPECT_EQ(target->loopback, c.loopback == 1);
    }
  }
}

// tests/support/loopback-service: a bridge-like service on one address, as this account or
// another one, that logs every request whole and, when asked, every byte each connection brings.
class Service {
 public:
  struct Options {
    std::string address{};
    std::uint16_t port = 0;
    bool other_account = false;
    std::string name = "stranger";
    std::string close_on{};
    int bursts_ms = 0;
    // STATUS:BYTES:length|chunked, the answer of every AI path.
    std::string big_answer{};
    // The AI paths are never answered.
    bool hang = false;
  };
  explicit Service(const Options& o) {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0711));
    testing::write_file(log(), "");
    testing::write_file(wire_log(), "");
    if (o.other_account) {
      const auto uid = testing::other_account_uid();
      if (!uid || ::chown(log().c_str(), *uid, static_cast<gid_t>(-1)) != 0 ||
          ::chown(wire_log().c_str(), *uid, static_cast<gid_t>(-1)) != 0)
        throw std::runtime_error("chown");
    }
    UniqueFd out(::open(output().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    platform::SpawnOptions options{.args = {"--address", o.address, "--port", std::to_string(o.port), "--log",
                                            log().string(), "--name", o.name, "--wire-log", wire_log().string()},
                                   .stdout_fd = out.get(),
                                   .stderr_fd = out.get()};
    if (!o.close_on.empty()) options.args.insert(options.args.end(), {"--close-on", o.close_on});
    if (o.bursts_ms > 0) options.args.insert(options.args.end(), {"--bursts", std::to_string(o.bursts_ms)});
    if (!o.big_answer.empty()) options.args.insert(options.args.end(), {"--big-answer", o.big_answer});
    if (o.hang) options.args.push_back("--hang");
    if (o.other_account) program_.emplace(TESSARY_LOOPBACK_SERVICE);
    auto started = program_ ? program_->spawn(options) : platform::spawn_process(TESSARY_LOOPBACK_SERVICE, options);
    if (!started) throw std::runtime_error(started.error().text);
    child_ = std::move(started).value();
    for (auto until = std::chrono::steady_clock::now() + 20s;
         testing::read_file(output()).find("listening") == std::string::npos;) {
      if (child_.wait_for_end(0ms) || std::chrono::steady_clock::now() > until)
        throw std::runtime_error("no service on " + o.address + ": " + testing::read_file(output()));
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Service() {
    (void)child_.send_signal(SIGKILL);
    child_.wait_for_end(5s);
  }
  // Every request it received, headers and bodies whole.
  std::string received() const { return testing::read_file(log()); }

  // What each connection brought, by the order it came in; `ended` once it was closed.
  struct Connection {
    std::string bytes;
    bool ended = false;
  };
  std::map<int, Connection> connections() const {
    std::map<int, Connection> seen;
    for (const auto& line : testing::lines_of(wire_log())) {
      const auto entry = json::parse(line);
      auto& connection = seen[entry["connection"].get<int>()];
      if (entry.contains("bytes")) connection.bytes += latin1_bytes(entry["bytes"].get<std::string>());
      if (entry.contains("end")) connection.ended = true;
    }
    return seen;
  }

 private:
  // The log writes each byte as the character of that number.
  static std::string latin1_bytes(const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        bytes += static_cast<char>(c);
      } else {
        bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
      }
    }
    return bytes;
  }
  std::filesystem::path log() const { return dir_.path() / "requests.jsonl"; }
  std::filesystem::path wire_log() const { return dir_.path() / "wire.jsonl"; }
  std::filesystem::path output() const { return dir_.path() / "output"; }
  testing::TempDir dir_;
  std::optional<testing::OtherAccountProgram> program_;
  platform::ChildProcess child_;
};

// The other account starts our test programs wherever the checkout lies, even in a folder only we
// may enter (a home folder of mode 0700, a clone under mktemp -d).
TEST(OtherAccount, RunsOurProgramsFromAFolderOnlyWeMayEnter) {
  if (!testing::can_run_as_other_account()) GTEST_SKIP() << "needs root to run as another account";
  testing::TempDir checkout;  // mode 0700, as mkdtemp makes it
  const auto program = checkout.path() / "who-am-i";
  testing::write_file(program, "#!/bin/sh\nid -u\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  const auto output = checkout.path() / "output";
  UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));

  const testing::OtherAccountProgram copy(program);
  auto child = copy.spawn({.stdout_fd = out.get(), .stderr_fd = out.get()});
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(child->wait_for_end(10s));
  EXPECT_EQ(testing::read_file(output), std::to_string(*testing::other_account_uid()) + "\n");
}

// bridge_request through the command table, as the page calls it.
class BridgeRequests : public ::testing::Test {
 protected:
  BridgeRequests() : app(build_app_config(), launcher_commands()) {
    app.services().main_thread = &main;
    register_managed_states(app);
  }

  testing::Answer call(const json& args) {
    return testing::call_command(app, "bridge_request", args, [this](auto done) { main.pump_until(done, 30s); });
  }

  testing::FakeMainThread main;
  App app;
};

// One request as it went over the wire: its head's lines and its body, by the length it named.
struct WireRequest {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string rest;  // anything after it on the same connection
};

WireRequest read_wire_request(const std::string& bytes) {
  WireRequest r;
  const auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    r.rest = bytes;
    return r;
  }
  std::size_t at = bytes.find("\r\n");
  r.request_line = bytes.substr(0, at);
  std::size_t length = 0;
  while (at < head_end) {
    const auto next = bytes.find("\r\n", at + 2);
    const std::string line = bytes.substr(at + 2, next - at - 2);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon), value = line.substr(colon + 2);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "content-length") length = std::stoul(value);
    r.headers.emplace_back(std::move(lower), std::move(value));
    at = next;
  }
  r.body = bytes.substr(head_end + 4, length);
  r.rest = bytes.substr(std::min(bytes.size(), head_end + 4 + length));
  return r;
}

// What the page may name and what it may not: only the headers a bridge client sends, each once,
// without line breaks. The core frames the request itself, so a call is exactly one request on the
// wire; a refused call opens no connection at all.
TEST_F(BridgeRequests, OnlyTheHeadersABridgeClientSends) {
  const std::uint16_t port = testing::unused_loopback_port();
  Service service({.address = "127.0.0.1", .port = port, .name = "ours"});
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/ai/config/autonomy";
  const std::string body = R"({"maxAutonomy":"advisory","expectedRevision":"r1"})";
  const std::string smuggled = "PATCH /admin/smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

  struct Case {
    const char* what;
    json headers;
    std::string body;
    const char* refusal;  // none: sent
  };
  const Case cases[] = {
      {"a length of none before a second request",
       {{"Content-Length", "0"}},
       smuggled,
       "refused: `Content-Length` is not a header a bridge request may name"},
      {"a length in lower case",
       {{"content-length", "3"}},
       body,
       "refused: `content-length` is not a header a bridge request may name"},
      {"chunks",
       {{"Transfer-Encoding", "chunked"}},
       "0\r\n\r\n" + smuggled,
       "refused: `Transfer-Encoding` is not a header a bridge request may name"},
      {"chunks in capitals",
       {{"TRANSFER-ENCODING", "chunked"}},
       body,
       "refused: `TRANSFER-ENCODING` is not a header a bridge request may name"},
      {"a host", {{"Host", "evil.example"}}, body, "refused: `Host` is not a header a bridge request may name"},
      {"a host in lower case",
       {{"host", "localhost:5000"}},
       body,
       "refused: `host` is not a header a bridge request may name"},
      {"hop by hop: Connection",
       {{"Connection", "keep-alive"}},
       body,
       "refused: `Connection` is not a header a bridge request may name"},
      {"hop by hop: Keep-Alive",
       {{"Keep-Alive", "timeout=5"}},
       body,
       "refused: `Keep-Alive` is not a header a bridge request may name"},
      {"hop by hop: TE", {{"TE", "trailers"}}, body, "refused: `TE` is not a header a bridge request may name"},
      {"hop by hop: Trailer", {{"Trailer", "X"}}, body, "refused: `Trailer` is not a header a bridge request may name"},
      {"hop by hop: Upgrade",
       {{"Upgrade", "websocket"}},
       body,
       "refused: `Upgrade` is not a header a bridge request may name"},
      {"hop by hop: Proxy-Connection",
       {{"Proxy-Connection", "keep-alive"}},
       body,
       "refused: `Proxy-Connection` is not a header a bridge request may name"},
      {"Expect", {{"Expect", "100-continue"}}, body, "refused: `Expect` is not a header a bridge request may name"},
      {"a cookie", {{"Cookie", "a=b"}}, body, "refused: `Cookie` is not a header a bridge request may name"},
      {"an origin",
       {{"Origin", "https://evil.example"}},
       body,
       "refused: `Origin` is not a header a bridge request may name"},
      {"a name that is no token",
       {{"Content-Type\r\nX", "a"}},
       body,
       "refused: `Content-Type\r\nX` is not a header a bridge request may name"},
      {"a line break in a value",
       {{"Content-Type", "application/json\r\nContent-Length: 0"}},
       body,
       "refused: the header `Content-Type` holds a line break"},
      {"a line feed in the token",
       {{"Authorization", "Bearer a\nHost: x"}},
       body,
       "refused: the header `Authorization` holds a line break"},
      {"one name twice",
       {{"Content-Type", "application/json"}, {"content-type", "text/plain"}},
       body,
       "refused: the header `content-type` is named twice"},
      {"a value that is no text", {{"Accept", 1}}, body, "refused: the header `Accept` is not a text"},
      {"the client's own", {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, body, nullptr},
      {"in other cases", {{"content-type", "application/json"}, {"AUTHORIZATION", "Bearer t"}}, body, nullptr},
      {"none at all", json(nullptr), "", nullptr},
  };
  std::size_t connections = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json args{{"url", url}, {"method", "PUT"}, {"headers", c.headers}};
    if (!c.body.empty()) args["body"] = c.body;
    const auto answer = call(args);
    if (c.refusal != nullptr) {
      EXPECT_EQ(answer, (testing::Answer{false, c.refusal}));
      EXPECT_EQ(service.connections().size(), connections);
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(json::parse(answer.payload)["outcome"], "answered");
    ++connections;
    std::map<int, Service::Connection> seen;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         (seen = service.connections()).size() < connections || !seen.rbegin()->second.ended;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the connection did not end";
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(seen.size(), connections);
    const auto request = read_wire_request(seen.rbegin()->second.bytes);
    EXPECT_EQ(request.request_line, "PUT /api/ai/config/autonomy HTTP/1.1");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.rest, "");
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    std::vector<std::string> expected{"host"};
    for (const auto& [name, value] : c.headers.items()) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      expected.push_back(lower);
    }
    // The framing is the core's: one length, the body's own; no form type it was not given.
    if (!c.headers.contains("Accept")) expected.push_back("accept");
    if (!c.body.empty()) expected.push_back("content-length");
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const auto& [name, value] : request.headers) {
      if (name == "content-length") {
        EXPECT_EQ(value, std::to_string(c.body.size()));
      }
    }
  }
}

// An answer past 8 MiB is not read, and keeps the status it came with however it was framed.
TEST_F(BridgeRequests, ATooLargeAnswerKeepsItsStatus) {
  struct Case {
    const char* big_answer;
    int status;
  };
  const Case cases[] = {{"201:9437184:chunked", 201}, {"202:9437184:length", 202}, {"200:8388608:chunked", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.big_answer);
    const std::uint16_t port = testing::unused_loopback_port();
    Service service({.address = "127.0.0.1", .port = port, .name = "ours", .big_answer = c.big_answer});
    const auto answer =
        call({{"url", "http://127.0.0.1:" + std::to_string(port) + "/api/ai/agent-runs"}, {"method", "GET"}});
    ASSERT_TRUE(answer.ok) << answer;
    const auto outcome = json::parse(answer.payload);
    if (std::string(c.big_answer).starts_with("200:8388608")) {
      // Exactly 8 MiB is read whole.
      EXPECT_EQ(outcome["outcome"], "answered");
      EXPECT_EQ(outcome["body"].get<std::string>().size(), kMaxBridgeAnswer);
    } else {
      EXPECT_EQ(outcome, json({{"outcome", "too-large"}, {"status", c.status}}));
    }
  }
}

// A time limit counts from the call, a request that has none waits for the bridge, and past the
// requests in flight the next one is refused; the page's polling is never refused for its rate.
TEST_F(BridgeRequests, TimeLimitsAndRequestsInFlight) {
  const std::uint16_t port = testing::unused_loopback_port();
  Service hanging({.address = "127.0.0.1", .port = port, .name = "ours", .hang = true});
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/ai/agent-runs";

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call({{"url", url}, {"method", "GET"}, {"timeoutMs", 300}}),
            (testing::Answer{true, R"({"outcome":"timed-out"})"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  for (const json& limit : {json(0), json(600001)})
    EXPECT_EQ(call({{"url", url}, {"method", "GET"}, {"timeoutMs", limit}}),
              (testing::Answer{false, "refused: `timeoutMs` must be from 1 to 600000"}));

  // As many as may be in flight, held by a bridge that never answers, and one more.
  auto answers = std::make_shared<std::vector<testing::Answer>>();
  for (std::size_t i = 0; i <= kMaxBridgeRequests; ++i) {
    InvokeCall c{"bridge_request", json{{"url", url}, {"method", "GET"}, {"timeoutMs", 3000}},
                 Responder(main, [answers](bool ok, std::string payload) {
                   answers->push_back({ok, std::move(payload)});
                 })};
    ASSERT_TRUE(invoke_handler(app, c));
  }
  ASSERT_TRUE(main.pump_until([&] { return answers->size() == kMaxBridgeRequests + 1; }, 30s));
  const testing::Answer refused{false, "refused: too many bridge requests at once"};
  EXPECT_EQ(std::count(answers->begin(), answers->end(), refused), 1);
  EXPECT_EQ(std::count(answers->begin(), answers->end(), testing::Answer{true, R"({"outcome":"timed-out"})"}),
            static_cast<std::ptrdiff_t>(kMaxBridgeRequests));

  // Far more than ten a second, as four bridges' runs and journeys with the AI settings make.
  const std::uint16_t ours_port = testing::unused_loopback_port();
  Service ours({.address = "127.0.0.1", .port = ours_port, .name = "ours"});
  for (int i = 0; i < 30; ++i) {
    const auto answer =
        call({{"url", "http://127.0.0.1:" + std::to_string(ours_port) + "/api/ai/journeys"}, {"method", "GET"}});
    ASSERT_TRUE(answer.ok) << i << " " << answer;
  }
}

// bridge_request carrying the session's token and a typed key, with services of another account.
class SecretsToBridges : public BridgeRequests {
 protected:
  static constexpr const char* kToken = "session-token-5f2a91";
  static constexpr const char* kKey = "sk-typed-key-0c77e3";

  void SetUp() override {
    if (!testing::can_run_as_other_account()) GTEST_SKIP() << "needs root to listen as another account";
  }

  // The organizations with the token, then the key saved: what the page sends through the core.
  std::vector<json> send_secrets(std::uint16_t port, const std::string& host = "localhost") {
    const std::string base = "http://" + host + ":" + std::to_string(port);
    std::vector<json> outcomes;
    for (const json& args : {json{{"url", base + "/api/ai/admin/organizations"},
                                  {"method", "GET"},
                                  {"headers", {{"authorization", std::string("Bearer ") + kToken}}}},
                             json{{"url", base + "/api/ai/config"},
                                  {"method", "PUT"},
                                  {"headers", {{"content-type", "application/json"}}},
                                  {"body", json{{"provider", "openai"}, {"apiKey", kKey}}.dump()}}}) {
      const auto answer = call(args);
      EXPECT_TRUE(answer.ok) << answer;
      outcomes.push_back(answer.ok ? json::parse(answer.payload) : json());
    }
    return outcomes;
  }

  static bool holds_a_secret(const std::string& text) {
    return text.find(kToken) != std::string::npos || text.find(kKey) != std::string::npos;
  }

  // send_secrets() answered by our service alone: it showed our organization, took the token and
  // the key, and the stranger got neither.
  static void expect_only_ours_got_them(const std::vector<json>& outcomes, Service& ours, Service& stranger) {
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0]["outcome"], "answered");
    EXPECT_NE(outcomes[0]["body"].get<std::string>().find("org-ours"), std::string::npos) << outcomes[0];
    EXPECT_EQ(outcomes[1]["outcome"], "answered");
    EXPECT_FALSE(holds_a_secret(stranger.received())) << stranger.received();
    EXPECT_NE(ours.received().find(kToken), std::string::npos);
    EXPECT_NE(ours.received().find(kKey), std::string::npos);
  }
};

// A stranger on ::1 beside our service on 127.0.0.1, as the web view meets it: it takes the reads
// that carry nothing over a connection it keeps open, and closes its listener on the last of them.
// Asked for ::1 by name while it listens, the secret's connection ends at its socket and nothing is
// sent; localhost reaches ours, before and after the stranger left.
TEST_F(SecretsToBridges, AStrangerThatKeepsItsConnectionsAndLeavesThePort) {
  const std::uint16_t port = testing::unused_loopback_port();
  Service ours({.address = "127.0.0.1", .port = port, .name = "ours"});
  Service stranger({.address = "::1", .port = port, .other_account = true, .close_on = "/api/ai/admin/status"});

  for (const auto& outcome : send_secrets(port, "[::1]")) EXPECT_EQ(outcome, json({{"outcome", "not-ours"}}));
  for (const auto& outcome : send_secrets(port)) EXPECT_EQ(outcome.value("outcome", ""), "answered") << outcome;

  // A read without a secret, as the web view sends it, on a connection kept alive.
  auto reader = build_http_client(std::nullopt, {.schemes = HttpSchemes::HttpAndHttps, .never_proxy = true});
  ASSERT_TRUE(reader);
  const auto status =
      reader->send_read_whole({"GET", "http://[::1]:" + std::to_string(port) + "/api/ai/admin/status", {}, {}});
  ASSERT_TRUE(status) << status.error().text;

  expect_only_ours_got_them(send_secrets(port), ours, stranger);
}

// Requests that carry no secret take the same road: a stop, a change or a read asked of localhost
// reaches our service once and the stranger on ::1 never, though it keeps listening there; asked
// of ::1 by name, nothing is sent, so no stop it swallowed can read as done.
TEST_F(SecretsToBridges, EveryRequestKindReachesOnlyOurs) {
  const std::uint16_t port = testing::unused_loopback_port();
  Service ours({.address = "127.0.0.1", .port = port, .name = "ours"});
  Service stranger({.address = "::1", .port = port, .other_account = true});
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"stop all runs", "POST", "/api/ai/agent-runs/stop-all", nullptr},
      {"the autonomy level", "PUT", "/api/ai/config/autonomy", R"({"maxAutonomy":"advisory","expectedRevision":"r1"})"},
      {"a run's stop", "POST", "/api/ai/agent-runs/run-7/stop", nullptr},
      {"disconnect", "DELETE", "/api/ai/admin/enrollment", nullptr},
      {"the effective settings", "GET", "/api/ai/settings/effective", nullptr},
      {"the runs", "GET", "/api/ai/agent-runs", nullptr},
      {"the journeys", "GET", "/api/ai/journeys", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string host : {"localhost", "[::1]"}) {
      json args{{"url", "http://" + host + ":" + std::to_string(port) + c.path}, {"method", c.method}};
      if (c.body != nullptr) {
        args["headers"] = {{"Content-Type", "application/json"}};
        args["body"] = c.body;
      }
      const auto answer = call(args);
      ASSERT_TRUE(answer.ok) << answer;
      const auto outcome = json::parse(answer.payload);
      if (host == "localhost") {
        EXPECT_EQ(outcome.value("outcome", ""), "answered") << outcome;
        EXPECT_EQ(outcome.value("status", 0), 200) << outcome;
      } else {
        EXPECT_EQ(outcome, json({{"outcome", "not-ours"}}));
      }
    }
    const std::string logged = std::string(R"("target": ")") + c.path + "\"";
    const std::string received = ours.received();
    std::size_t times = 0;
    for (auto at = received.find(logged); at != std::string::npos; at = received.find(logged, at + 1)) ++times;
    EXPECT_EQ(times, 1u) << received;
  }
  EXPECT_EQ(stranger.received(), "");
}

// A stranger that listens on ::1 in bursts of 4 ms, one answer per connection, beside ours on
// 127.0.0.1: asked for either address, a connection that lands on its socket carries nothing.
TEST_F(SecretsToBridges, AStrangerThatListensInBursts) {
  const std::uint16_t port = testing::unused_loopback_port();
  Service ours({.address = "127.0.0.1", .port = port, .name = "ours"});
  Service stranger({.address = "::1", .port = port, .other_account = true, .bursts_ms = 4});

  std::map<std::string, int> seen;
  for (int visit = 0; visit < 30; ++visit) {
    for (const auto& outcome : send_secrets(port, visit % 2 == 0 ? "localhost" : "[::1]")) {
      const std::string kind = outcome.value("outcome", "");
      ++seen[kind];
      // ::1 between bursts has no listener at all, and a connection left in the queue of a
      // listener that closed is gone before its owner can be looked up.
      if (kind == "answered") {
        EXPECT_EQ(outcome["status"], 200);
      } else {
        EXPECT_TRUE(kind == "not-ours" || kind == "unreachable" || kind == "unchecked") << outcome;
      }
    }
  }
  EXPECT_FALSE(holds_a_secret(stranger.received())) << stranger.received();
  EXPECT_GT(seen["answered"], 0);
  EXPECT_NE(ours.received().find(kToken), std::string::npos);
}

// A stranger already on 127.0.0.1 when our service takes ::1: localhost's first address is the
// stranger's, whose socket gets nothing, and the second is ours.
TEST_F(SecretsToBridges, AStrangerOn127BeforeOursOnTheIpv6Loopback) {
  const std::uint16_t port = testing::unused_loopback_port();
  Service stranger({.address = "127.0.0.1", .port = port, .other_account = true});
  Service ours({.address = "::1", .port = port, .name = "ours"});

  expect_only_ours_got_them(send_secrets(port), ours, stranger);

  // Asked for 127.0.0.1 by name, the stranger's socket accepts, and nothing is sent.
  const auto refused = call({{"url", "http://127.0.0.1:" + std::to_string(port) + "/api/ai/admin/organizations"},
                             {"method", "GET"},
                             {"headers", {{"authorization", std::string("Bearer ") + kToken}}}});
  EXPECT_EQ(refused, (testing::Answer{true, R"({"outcome":"not-ours"})"}));
  EXPECT_FALSE(holds_a_secret(stranger.received())) << stranger.received();
}

}  // namespace
}  // namespace tessary
