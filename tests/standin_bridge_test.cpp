// The stand-in bridge as the page and the launcher see it: raw HTTP/1.1 over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <thread>

#include "platform/process.hpp"
#include "src/json.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

using namespace std::chrono_literals;

// The origin the launcher's page sends; allowed cases expect the bridge to echo exactly this text
// in Access-Control-Allow-Origin.
constexpr const char* kAppOrigin = "orvane-app://app";

// Sends one request and reads the answer until the server closes the connection.
std::string exchange(std::uint16_t port, const std::string& request) {
  // Close-on-exec, so no process spawned later inherits the socket and holds the connection open.
  UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // A refused connection becomes the text "no connection", which matches no status line, so that
  // case fails and the table goes on.
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  // MSG_NOSIGNAL turns a write to an already closed peer into an EPIPE error instead of a SIGPIPE
  // that would end the test process; the result is not checked, and a short write shows up as a
  // wrong answer.
  send(s.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // Reads until recv returns 0 or fails, so this blocks until the bridge closes the connection
  // after answering.
  for (ssize_t n; (n = recv(s.get(), buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  return answer;
}

// An empty origin leaves out the Origin header and an empty body leaves out both body headers;
// request("GET", "/api/health", "") gives "GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n".
std::string request(const std::string& method, const std::string& path, const std::string& origin,
                    const std::string& body = "") {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n";
  if (!origin.empty()) out += "Origin: " + origin + "\r\n";
  // Content-Length counts bytes: for {"revision":1} it is 14.
  if (!body.empty()) out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

class StandInBridge : public ::testing::Test {
 protected:
  StandInBridge() {
    // The bridge's stdout and stderr both go to this file, which the log test reads back.
    UniqueFd log(::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    auto started = platform::spawn_process(
        TESSARY_STANDIN_BRIDGE, {.extra_env = {{"TESSARY_BRIDGE_PORT", std::to_string(port)}},
                                 .stdout_fd = log.get(),
                                 .stderr_fd = log.get()});
    // A failed spawn throws from the fixture constructor, and gtest reports it as a failure of the
    // test.
    if (!started) throw std::runtime_error(started.error().text);
    child = std::move(started).value();
    // Polls every 10 ms for up to 20 s; on timeout it goes on anyway, and each exchange then
    // answers "no connection".
    for (auto until = std::chrono::steady_clock::now() + 20s;
         !testing::loopback_port_accepts(port) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
  }
  // The destructor body runs before the members are destroyed, so the child is killed and waited
  // for before dir is removed.
  ~StandInBridge() override {
    (void)child.send_signal(SIGKILL);
    child.wait_for_end(5s);
  }

  // Declared before port and child so it exists when the constructor body opens the log and is
  // destroyed after child.
  testing::TempDir dir;
  std::uint16_t port = testing::unused_loopback_port();
  platform::ChildProcess child;
};

TEST_F(StandInBridge, RequestTable) {
  // Every unimplemented path answers this body, and its message names the method and path, so both
  // cases that expect it send PUT /api/ai/config.
  const std::string envelope =
      R"({"success":false,"data":null,"error":{"code":"NOT_IMPLEMENTED","message":"The stand-in bridge has no answer for PUT /api/ai/config"}})";
  struct Case {
    const char* what;
    std::string request;
    std::string status_line;
    std::string allowed_origin;  // empty: no Access-Control-Allow-Origin at all
    // Whether Access-Control-Allow-Methods must be present; it is checked both ways.
    bool preflight_headers;
    std::string body;
  };
  // Only the launcher's origin and the development server are echoed; another site still gets the
  // same status and body, just without the CORS headers.
  const Case cases[] = {
      {"health", request("GET", "/api/health", ""), "HTTP/1.1 200 OK", "", false, R"({"status":"ok"})"},
      {"health with a query", request("GET", "/api/health?x=1", kAppOrigin), "HTTP/1.1 200 OK", kAppOrigin, false,
       R"({"status":"ok"})"},
      {"preflight from the launcher's page", request("OPTIONS", "/api/ai/config", kAppOrigin), "HTTP/1.1 204 No Content",
       kAppOrigin, true, ""},
      {"preflight from the development server", request("OPTIONS", "/api/ai/config", "http://localhost:3104"),
       "HTTP/1.1 204 No Content", "http://localhost:3104", true, ""},
      {"preflight from another site", request("OPTIONS", "/api/ai/config", "https://elsewhere.example"),
       "HTTP/1.1 204 No Content", "", false, ""},
      {"an AI path answers the envelope", request("PUT", "/api/ai/config", kAppOrigin, R"({"revision":1})"),
       "HTTP/1.1 501 Not Implemented", kAppOrigin, false, envelope},
      {"another site gets no CORS answer", request("PUT", "/api/ai/config", "https://elsewhere.example", "{}"),
       "HTTP/1.1 501 Not Implemented", "", false, envelope},
      {"health takes GET only", request("POST", "/api/health", "", "{}"), "HTTP/1.1 405 Method Not Allowed", "", false,
       R"({"error":"method not allowed"})"},
      {"unknown path", request("GET", "/elsewhere", ""), "HTTP/1.1 404 Not Found", "", false, R"({"error":"not found"})"},
      {"malformed request line", "nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request", "", false, R"({"error":"bad request"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = exchange(port, c.request);
    const size_t head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << answer;
    // The head keeps its last CRLF, so every header search below can require a trailing "\r\n".
    const std::string head = answer.substr(0, head_end + 2);
    EXPECT_TRUE(head.starts_with(c.status_line + "\r\n")) << head;
    // Expected on every answer, whether the origin is allowed or not, errors included.
    EXPECT_NE(head.find("Vary: Origin\r\n"), std::string::npos);
    if (c.allowed_origin.empty()) {
      EXPECT_EQ(head.find("Access-Control-Allow-Origin"), std::string::npos) << head;
    } else {
      EXPECT_NE(head.find("Access-Control-Allow-Origin: " + c.allowed_origin + "\r\n"), std::string::npos) << head;
    }
    EXPECT_EQ(head.find("Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n") != std::string::npos,
              c.preflight_headers)
        << head;
    // The body starts after the four-byte blank line and must match exactly.
    EXPECT_EQ(answer.substr(head_end + 4), c.body);
  }
}

// Any local process may send anything: the log stays one line per request, in printable ASCII.
TEST_F(StandInBridge, HostileRequestLinesCannotForgeOrSpoilTheLog) {
  // Each line hides a newline, a control byte or a malformed method, which gives 400; bytes of
  // 0x80 and above in the path are kept and give 404.
  const std::pair<std::string, const char*> cases[] = {
      {"GET\n2099-01-01T00:00:00.000Z ERROR 404 /api/health HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /api/health\n2099-01-01T00:00:00.000Z ERROR x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\x01 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\x7f HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a\tb HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"G(T / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"\xff / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\xff HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /caf\xc3\xa9%41 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& [line, status] : cases) {
    EXPECT_TRUE(exchange(port, line).starts_with(std::string(status) + "\r\n")) << line;
  }
  const std::string log = testing::read_file(dir / "log");
  // Text placed after an embedded newline must not reach the log at all.
  EXPECT_EQ(log.find("2099-01-01"), std::string::npos) << log;
  // Every byte must be a newline or printable ASCII, 0x20 through 0x7e.
  for (char c : log) {
    const auto b = static_cast<unsigned char>(c);
    ASSERT_TRUE(c == '\n' || (b >= 0x20 && b < 0x7f)) << "byte " << int(b) << " in\n" << log;
  }
  // The spaces and the final " 404\n" pin the entry layout: raw 0xFF is logged as %FF, the UTF-8
  // bytes C3 A9 as %C3%A9, and the %41 already in the path stays as sent.
  EXPECT_NE(log.find(" GET /%FF 404\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /caf%C3%A9%41 404\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tessary
