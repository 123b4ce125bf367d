// The stand-in bridge as the page and the launcher see it: the real program, raw HTTP/1.1 over
// loopback, its request log and its own output read back from files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "src/base/json.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace tessary {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kAppOrigin = "orvane-app://app";

// Sends one request and reads the answer until the server closes the connection; `wait` bounds
// the wait for a server that is expected to keep silent, `limit` the bytes read from one that is
// expected to go on sending.
std::string round_trip(std::uint16_t port, const std::string& request,
                       std::optional<std::chrono::milliseconds> wait = {}, std::optional<size_t> limit = {}) {
  UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  if (wait) {
    const timeval tv{0, static_cast<suseconds_t>(wait->count() * 1000)};
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  send(s.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = recv(s.get(), buf, sizeof buf, 0)) > 0) {
    answer.append(buf, static_cast<size_t>(n));
    if (limit && answer.size() >= *limit) return answer + "still sending";
  }
  if (n < 0 && errno == ECONNRESET) return answer + "connection reset";
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return answer + "no answer yet";
  return answer;
}

std::string request(const std::string& method, const std::string& path, const std::string& origin,
                    const std::string& body = "", const Headers& headers = {}) {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n";
  if (!origin.empty()) out += "Origin: " + origin + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (!body.empty()) out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  json envelope;  // the body as JSON, or null
};

// A body cut off at the reader's limit is no JSON: not parsing it spares a minute of the
// sanitized runs on the endless fault's 16 MiB.
Reply parse_reply(const std::string& answer, bool body_as_json = true) {
  Reply r;
  const size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    r.head = answer;
    return r;
  }
  r.head = answer.substr(0, head_end + 2);
  r.body = answer.substr(head_end + 4);
  std::sscanf(r.head.c_str(), "HTTP/1.1 %d", &r.status);
  if (body_as_json) r.envelope = json::parse(r.body, nullptr, false);
  if (r.envelope.is_discarded()) r.envelope = nullptr;
  return r;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < size; ++i) std::snprintf(hex, sizeof hex, "%02x", digest[i]), out += hex;
  return out;
}

// One stand-in for a test: `ports` as the --ports list (port 0 picks a free one), or none for
// the bridge-program form on TESSARY_BRIDGE_PORT.
class StandIn {
 public:
  explicit StandIn(std::optional<std::string> ports = "0", std::vector<std::pair<std::string, std::string>> env = {},
                   std::vector<std::string> args = {}) {
    if (ports) args.insert(args.begin(), {"--ports", *ports});
    env.emplace_back("STANDIN_BRIDGE_REQUEST_LOG", request_log_path().string());
    UniqueFd out(::open(output_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    auto started = platform::spawn_process(
        TESSARY_STANDIN_BRIDGE, {.args = args, .extra_env = env, .stdout_fd = out.get(), .stderr_fd = out.get()});
    if (!started) throw std::runtime_error(started.error().text);
    child_ = std::move(started).value();
    // As many ports as the list names that the program reads, else the bridge program's one.
    std::optional<std::string> list = ports;
    const auto named = [&](const char* name) {
      return std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
    };
    if (!list && named("TESSARY_BRIDGE_PORT") == env.end() && named("STANDIN_BRIDGE_PORTS") != env.end())
      list = named("STANDIN_BRIDGE_PORTS")->second;
    const size_t wanted = list ? static_cast<size_t>(std::count(list->begin(), list->end(), ',') + 1) : 1;
    const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      const std::string text = output();
      ports_.clear();
      for (std::sregex_iterator it(text.begin(), text.end(), listening), end; it != end; ++it)
        ports_.push_back(static_cast<std::uint16_t>(std::stoi((*it)[1])));
      if (ports_.size() == wanted || !child_.send_signal(0).ok()) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~StandIn() {
    (void)child_.send_signal(SIGKILL);
    child_.wait_for_end(5s);
  }

  std::uint16_t port(size_t i = 0) const { return ports_.at(i); }
  const std::vector<std::uint16_t>& ports() const { return ports_; }
  bool ended(std::chrono::milliseconds within) const { return child_.wait_for_end(within); }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const Headers& headers = {}, size_t port_index = 0) const {
    return parse_reply(round_trip(port(port_index), request(method, path, kAppOrigin, body, headers)));
  }
  // The envelope's data of a call that must succeed.
  json data(const std::string& method, const std::string& path, const std::string& body = "",
            const Headers& headers = {}, size_t port_index = 0) const {
    const Reply r = call(method, path, body, headers, port_index);
    EXPECT_EQ(r.envelope.value("success", false), true) << method << " " << path << ": " << r.body;
    return r.envelope.is_object() ? r.envelope.value("data", json()) : json();
  }
  std::string revision() const { return data("GET", "/api/ai/settings/effective")["revision"]; }
  Reply control(const json& body, const Headers& headers = {}, size_t port_index = 0) const {
    std::string out = "POST /__standin/fault HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    const std::string text = body.dump();
    return parse_reply(
        round_trip(port(port_index), out + "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text));
  }

  std::string output() const { return testing::read_file(output_path()); }
  std::vector<json> request_log() const {
    std::vector<json> out;
    std::istringstream in(testing::read_file(request_log_path()));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

 private:
  std::filesystem::path output_path() const { return dir_ / "output"; }
  std::filesystem::path request_log_path() const { return dir_ / "requests.jsonl"; }

  testing::TempDir dir_;
  platform::ChildProcess child_;
  std::vector<std::uint16_t> ports_;
};

// ---- the shapes the launcher's page validates ----

bool is_text(const json& v) { return v.is_string(); }
bool text_or_null(const json& o, const char* key) { return !o.contains(key) || o[key].is_null() || o[key].is_string(); }

bool effective_settings_shape(const json& d) {
  if (!d.is_object() || !d["contractVersion"].is_number() || !is_text(d["revision"]) || !is_text(d["resolvedAt"]) ||
      !d["settings"].is_array() || !d["providers"].is_array() || !d["actions"].is_array() || !d["policy"].is_object())
    return false;
  for (const auto& e : d["settings"]) {
    if (!is_text(e["key"]) || !is_text(e["valueType"]) || !is_text(e["effectiveScope"])) return false;
    if (!is_text(e["provenance"]["kind"]) || !is_text(e["provenance"]["sourceReference"])) return false;
    const json& a = e["authority"];
    if (!a["writable"].is_boolean() || !is_text(a["writer"]) || !is_text(a["persistence"])) return false;
    if (!e.contains("redaction") || !is_text(e["redaction"]["class"]) || !e["redaction"]["masked"].is_boolean() ||
        !e["redaction"]["revealAllowed"].is_boolean())
      return false;
    if (!e.contains("enforcement") || !is_text(e["enforcement"]["state"]) || !is_text(e["enforcement"]["owner"]))
      return false;
  }
  for (const auto& p : d["providers"])
    if (!is_text(p["id"]) || !p["active"].is_boolean()) return false;
  for (const auto& a : d["actions"])
    if (!is_text(a["id"]) || !is_text(a["label"]) || !a["available"].is_boolean()) return false;
  return d["policy"]["present"].is_boolean() && d["policy"]["invalid"].is_boolean();
}

bool admin_status_shape(const json& d) {
  if (!d.is_object() || !d["featureEnabled"].is_boolean() || !is_text(d["managementMode"]) ||
      !d["enrolled"].is_boolean())
    return false;
  for (const char* key : {"tenantId", "deviceId", "deviceName", "deviceStatus", "keyProtection", "policyFreshness",
                          "refreshAfter", "offlineGraceUntil", "lastSyncedAt", "reasonCode", "message"})
    if (!text_or_null(d, key)) return false;
  return !d.contains("policyRevision") || d["policyRevision"].is_null() || d["policyRevision"].is_number();
}

bool organizations_shape(const json& d) {
  if (!d.is_array()) return false;
  for (const auto& o : d)
    for (const char* key : {"id", "name", "slug", "role"})
      if (!o.contains(key) || !is_text(o[key])) return false;
  return true;
}

bool run_shape(const json& r) {
  for (const char* key : {"runId", "product", "state", "startedAt"})
    if (!r.contains(key) || !is_text(r[key]) || r[key].get<std::string>().empty()) return false;
  return text_or_null(r, "completedAt") && text_or_null(r, "pauseReason") && r["stepCount"].is_number_integer() &&
         r["stepCount"].get<std::int64_t>() >= 0 &&
         (!r.contains("terminalMetered") || r["terminalMetered"].is_boolean());
}

bool run_list_shape(const json& d) {
  if (!d.is_object() || !d["runs"].is_array() || !d["retentionLimit"].is_number_integer() ||
      d["retentionLimit"].get<std::int64_t>() < 0)
    return false;
  return std::all_of(d["runs"].begin(), d["runs"].end(), run_shape);
}

bool journey_list_shape(const json& d) {
  if (!d.is_object() || !d["journeys"].is_array()) return false;
  for (const auto& j : d["journeys"]) {
    for (const char* key : {"id", "journeyId", "title"})
      if (!is_text(j[key]) || j[key].get<std::string>().empty()) return false;
    if (!j["version"].is_number_integer() || j["version"].get<int>() < 1 || !is_text(j["summary"])) return false;
    if (!j["segments"].is_array() || j["segments"].empty() || !j["handoffs"].is_array()) return false;
    for (const auto& s : j["segments"])
      for (const char* key : {"product", "playbookId", "playbookTitle"})
        if (!is_text(s[key]) || s[key].get<std::string>().empty()) return false;
    for (const auto& h : j["handoffs"])
      for (const char* key : {"fromProduct", "toProduct", "artifactKind", "deeplinkTemplate"})
        if (!is_text(h[key]) || h[key].get<std::string>().empty()) return false;
  }
  return true;
}

const json* setting(const json& effective, const std::string& key) {
  for (const auto& e : effective["settings"])
    if (e["key"] == key) return &e;
  return nullptr;
}

// ---- the HTTP side ----

TEST(StandInBridge, RequestTable) {
  StandIn bridge;
  const std::uint16_t port = bridge.port();
  const std::string refused_field =
      R"({"success":false,"data":null,"error":{"code":"VALIDATION_ERROR","message":"Unknown field 'revision'."}})";
  struct Case {
    const char* what;
    std::string request;
    std::string status_line;
    std::string allowed_origin;  // empty: no Access-Control-Allow-Origin at all
    bool preflight_headers;
    std::string body;
  };
  const Case cases[] = {
      {"health", request("GET", "/api/health", ""), "HTTP/1.1 200 OK", "", false, R"({"status":"ok"})"},
      {"health with a query", request("GET", "/api/health?x=1", kAppOrigin), "HTTP/1.1 200 OK", kAppOrigin, false,
       R"({"status":"ok"})"},
      {"preflight from the launcher's page", request("OPTIONS", "/api/ai/config", kAppOrigin),
       "HTTP/1.1 204 No Content", kAppOrigin, true, ""},
      {"preflight from the development server", request("OPTIONS", "/api/ai/config", "http://localhost:3104"),
       "HTTP/1.1 204 No Content", "http://localhost:3104", true, ""},
      {"preflight from another site", request("OPTIONS", "/api/ai/config", "https://elsewhere.example"),
       "HTTP/1.1 204 No Content", "", false, ""},
      {"an AI path answers the envelope", request("PUT", "/api/ai/config", kAppOrigin, R"({"revision":1})"),
       "HTTP/1.1 400 Bad Request", kAppOrigin, false, refused_field},
      {"another site gets no CORS answer",
       request("PUT", "/api/ai/config", "https://elsewhere.example", R"({"revision":1})"), "HTTP/1.1 400 Bad Request",
       "", false, refused_field},
      {"an unknown AI path", request("GET", "/api/ai/elsewhere", kAppOrigin), "HTTP/1.1 404 Not Found", kAppOrigin,
       false,
       R"({"success":false,"data":null,"error":{"code":"NOT_FOUND","message":"No route for GET /api/ai/elsewhere."}})"},
      {"an AI path with the wrong method", request("DELETE", "/api/ai/journeys", kAppOrigin),
       "HTTP/1.1 405 Method Not Allowed", kAppOrigin, false,
       R"({"success":false,"data":null,"error":{"code":"METHOD_NOT_ALLOWED","message":"DELETE is not allowed on /api/ai/journeys."}})"},
      {"health takes GET only", request("POST", "/api/health", "", "{}"), "HTTP/1.1 405 Method Not Allowed", "", false,
       R"({"error":"method not allowed"})"},
      {"unknown path", request("GET", "/elsewhere", ""), "HTTP/1.1 404 Not Found", "", false,
       R"({"error":"not found"})"},
      {"malformed request line", "nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request", "", false,
       R"({"error":"bad request"})"},
      {"a method that is not a token", "GE(T /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "", false, R"({"error":"bad request"})"},
      {"a control character in the target", "GET /api/he\x01lth HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "", false, R"({"error":"bad request"})"},
      {"a delete character in the method", "GE\x7fT /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "", false, R"({"error":"bad request"})"},
      {"no host", "GET /api/health HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "", false,
       R"({"error":"bad request"})"},
      {"another host name on loopback", "GET /api/health HTTP/1.1\r\nHost: rebound.example:5000\r\n\r\n",
       "HTTP/1.1 421 Misdirected Request", "", false,
       R"({"error":"this bridge answers to localhost, 127.0.0.1 and [::1] only"})"},
      {"a chunked body",
       "PUT /api/ai/config HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required", "", false, R"({"error":"send the body with a Content-Length"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = parse_reply(round_trip(port, c.request));
    EXPECT_TRUE(r.head.starts_with(c.status_line + "\r\n")) << r.head;
    EXPECT_NE(r.head.find("Vary: Origin\r\n"), std::string::npos);
    if (c.allowed_origin.empty()) {
      EXPECT_EQ(r.head.find("Access-Control-Allow-Origin"), std::string::npos) << r.head;
    } else {
      EXPECT_NE(r.head.find("Access-Control-Allow-Origin: " + c.allowed_origin + "\r\n"), std::string::npos) << r.head;
    }
    EXPECT_EQ(r.head.find("Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n") != std::string::npos,
              c.preflight_headers)
        << r.head;
    EXPECT_EQ(r.body, c.body);
  }
  // A refused request line is not printed at all.
  const std::string output = bridge.output();
  EXPECT_NE(output.find(" - - 400"), std::string::npos) << output;
  EXPECT_EQ(output.find('\x7f'), std::string::npos);
}

// Any local process may send anything: the log stays one line per request, in printable ASCII.
TEST(StandInBridge, HostileRequestLinesCannotForgeOrSpoilTheLog) {
  StandIn bridge;
  const std::pair<std::string, const char*> cases[] = {
      {"GET\n2099-01-01T00:00:00.000Z ERROR 404 /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET /api/health\n2099-01-01T00:00:00.000Z ERROR x HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET /\x01 HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\x7f HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a\tb HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"G(T / HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"\xff / HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\xff HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /caf\xc3\xa9%41 HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& [line, status] : cases) {
    EXPECT_TRUE(round_trip(bridge.port(), line).starts_with(std::string(status) + "\r\n")) << line;
  }
  const std::string log = bridge.output();
  EXPECT_EQ(log.find("2099-01-01"), std::string::npos) << log;
  for (char c : log) {
    const auto b = static_cast<unsigned char>(c);
    ASSERT_TRUE(c == '\n' || (b >= 0x20 && b < 0x7f)) << "byte " << int(b) << " in\n" << log;
  }
  EXPECT_NE(log.find(" GET /%FF 404\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /caf%C3%A9%41 404\n"), std::string::npos) << log;
}

// ---- routes and state ----

TEST(StandInBridge, EveryRouteAnswersItsEnvelope) {
  StandIn bridge("0:kesta");
  const Headers bearer = {{"Authorization", "Bearer session-token"}};
  using Check = bool (*)(const json&);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    Headers headers;
    int status;
    std::string code;  // empty: success
    Check shape;       // of the data, when there is one to check
  };
  // In this order each change names the revision the one before left (r1, r2, ...).
  const Case cases[] = {
      {"GET", "/api/ai/settings/effective", "", {}, 200, "", effective_settings_shape},
      {"PUT",
       "/api/ai/config",
       R"({"provider":"anthropic","model":"claude-sonnet","apiKey":"sk-ant-1","expectedRevision":"r1"})",
       {},
       200,
       "",
       nullptr},
      {"DELETE", "/api/ai/config/providers/anthropic/credential?expectedRevision=r2", "", {}, 200, "", nullptr},
      {"POST", "/api/ai/config/providers/openai/test-connection", "", {}, 200, "", nullptr},
      {"POST",
       "/api/ai/config/probe",
       R"({"provider":"openai-compatible","expectedRevision":"r3"})",
       {},
       200,
       "",
       nullptr},
      {"POST",
       "/api/ai/config/providers/openai-compatible/target/reveal",
       R"({"acknowledgePrivateTarget":true})",
       {},
       200,
       "",
       [](const json& d) { return d["endpoint"] == "https://gpu-01.corp.example:8443/v1"; }},
      {"PUT",
       "/api/ai/config/autonomy",
       R"({"maxAutonomy":"read-only","expectedRevision":"r4"})",
       {},
       200,
       "",
       nullptr},
      {"PUT", "/api/ai/config/agent-override", R"({"enabled":true,"expectedRevision":"r5"})", {}, 200, "", nullptr},
      {"PUT",
       "/api/ai/config/operations",
       R"({"maxSteps":10,"maxWallClockSeconds":300,"maxConcurrentBackground":2,"retentionDays":7,"maxThreads":25,"expectedRevision":"r6"})",
       {},
       200,
       "",
       effective_settings_shape},
      {"PUT",
       "/api/ai/settings/hosted-inference",
       R"({"model":"automatic","workspaceId":"workspace:qualification-01","workspaceAdminAuthorized":true,"expectedRevision":"r7"})",
       {},
       409,
       "HOSTED_INFERENCE_DISABLED",
       nullptr},
      {"POST", "/api/ai/settings/support-bundle", "", {}, 200, "", [](const json& d) { return d.is_object(); }},
      {"GET", "/api/ai/admin/status", "", {}, 200, "", admin_status_shape},
      {"GET", "/api/ai/admin/organizations", "", bearer, 200, "", organizations_shape},
      {"POST", "/api/ai/admin/enrollment/start", R"({"tenantId":"org-harbor","displayName":"Tessary on this device"})",
       bearer, 200, "", admin_status_shape},
      {"POST", "/api/ai/admin/sync", "", {}, 409, "APPROVAL_PENDING", nullptr},
      {"DELETE", "/api/ai/admin/enrollment", "", {}, 200, "", nullptr},
      {"GET", "/api/ai/agent-runs", "", {}, 200, "", run_list_shape},
      {"POST", "/api/ai/agent-runs/kst-run-0142/stop", "", {}, 200, "", run_shape},
      {"POST", "/api/ai/agent-runs/stop-all", "", {}, 200, "", [](const json& d) { return d["stoppedRuns"] == 0; }},
      {"GET", "/api/ai/journeys", "", {}, 200, "", journey_list_shape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Reply r = bridge.call(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    ASSERT_TRUE(r.envelope.is_object()) << r.body;
    // Exactly the three keys, in this order.
    std::vector<std::string> keys;
    const ordered_json in_order = ordered_json::parse(r.body);
    for (const auto& [key, value] : in_order.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "data", "error"}));
    EXPECT_EQ(r.envelope["success"], c.code.empty());
    if (c.code.empty()) {
      EXPECT_TRUE(r.envelope["error"].is_null());
      if (c.shape) {
        EXPECT_TRUE(c.shape(r.envelope["data"])) << r.envelope["data"].dump();
      }
    } else {
      EXPECT_TRUE(r.envelope["data"].is_null());
      EXPECT_EQ(r.envelope["error"]["code"], c.code);
      EXPECT_TRUE(r.envelope["error"]["message"].is_string());
    }
  }
}

TEST(StandInBridge, SampleDataCoversWhatThePagesShow) {
  StandIn bridge("0:kesta,0:ardel,0:sibbe,0:velmo,0");
  const json effective = bridge.data("GET", "/api/ai/settings/effective");
  ASSERT_TRUE(effective_settings_shape(effective));
  EXPECT_EQ((*setting(effective, "provider.active"))["value"], "local");
  EXPECT_EQ((*setting(effective, "provider.openai.credential"))["value"], "present");
  EXPECT_TRUE((*setting(effective, "provider.openai-compatible.endpoint"))["redaction"]["revealAllowed"]);
  EXPECT_NE(setting(effective, "hostedInference.environment"), nullptr);
  EXPECT_EQ((*setting(effective, "agent.maxAutonomy"))["authority"]["allowedValues"].size(), 3u);
  EXPECT_EQ((*setting(effective, "network.egressProxy"))["provenance"]["kind"], "environment");
  const json& providers = effective["providers"];
  EXPECT_EQ(providers.size(), 7u);

  // Runs of every product's port, each of its own product; the shared port has none.
  std::set<std::string> states;
  for (size_t i = 0; i < 4; ++i) {
    const json runs = bridge.data("GET", "/api/ai/agent-runs", "", {}, i);
    ASSERT_TRUE(run_list_shape(runs)) << runs.dump();
    EXPECT_FALSE(runs["runs"].empty());
    const std::string product = runs["runs"][0]["product"];
    for (const auto& r : runs["runs"]) {
      EXPECT_EQ(r["product"], product);
      states.insert(r["state"].get<std::string>());
    }
  }
  EXPECT_EQ(states, (std::set<std::string>{"running", "paused", "Review_Required", "success", "failed", "queued",
                                           "cancelled"}));
  EXPECT_TRUE(bridge.data("GET", "/api/ai/agent-runs", "", {}, 4)["runs"].empty());
  // One journey catalogue, whichever port is asked.
  const json journeys = bridge.data("GET", "/api/ai/journeys", "", {}, 0);
  EXPECT_TRUE(journey_list_shape(journeys));
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(bridge.data("GET", "/api/ai/journeys", "", {}, i), journeys);
}

TEST(StandInBridge, EveryAcceptedChangeAdvancesTheRevisionAndStaleOnesConflict) {
  StandIn bridge;
  struct Change {
    const char* method;
    std::string path;  // "{rev}" stands for the revision the change is based on
    std::string body;
    bool empty_revision_is_stale;  // otherwise the client leaves an empty one out
  };
  const Change changes[] = {
      {"PUT", "/api/ai/config", R"({"provider":"openrouter","apiKey":"or-1","expectedRevision":"{rev}"})", false},
      {"DELETE", "/api/ai/config/providers/openrouter/credential?expectedRevision={rev}", "", true},
      {"POST", "/api/ai/config/probe", R"({"provider":"openrouter","expectedRevision":"{rev}"})", true},
      {"PUT", "/api/ai/config/autonomy", R"({"maxAutonomy":"advisory","expectedRevision":"{rev}"})", true},
      {"PUT", "/api/ai/config/agent-override", R"({"enabled":true,"expectedRevision":"{rev}"})", true},
      {"PUT", "/api/ai/config/operations",
       R"({"maxSteps":3,"maxWallClockSeconds":120,"maxConcurrentBackground":0,"retentionDays":0,"maxThreads":0,"expectedRevision":"{rev}"})",
       true},
  };
  auto fill = [](std::string text, const std::string& revision) {
    for (size_t at; (at = text.find("{rev}")) != std::string::npos;) text.replace(at, 5, revision);
    return text;
  };
  std::set<std::string> seen = {bridge.revision()};
  for (const auto& c : changes) {
    SCOPED_TRACE(c.path);
    const std::string before = bridge.revision();
    const Reply accepted = bridge.call(c.method, fill(c.path, before), fill(c.body, before));
    EXPECT_EQ(accepted.envelope["success"], true) << accepted.body;
    const std::string after = bridge.revision();
    EXPECT_TRUE(seen.insert(after).second) << after;

    // The same change based on the old revision, or on none at all, is refused and changes nothing.
    std::vector<std::string> stale_ones = {before};
    if (c.empty_revision_is_stale) stale_ones.push_back("");
    for (const std::string& stale : stale_ones) {
      const Reply refused = bridge.call(c.method, fill(c.path, stale), fill(c.body, stale));
      EXPECT_EQ(refused.status, 409);
      EXPECT_EQ(refused.envelope["error"]["code"], "SETTINGS_REVISION_CONFLICT");
      EXPECT_NE(refused.envelope["error"]["message"].get<std::string>().find(after), std::string::npos);
      EXPECT_EQ(bridge.revision(), after);
    }
  }
  // A provider change may come without a revision (nothing was loaded yet).
  const Reply unbased = bridge.call("PUT", "/api/ai/config", R"({"provider":"local","model":"nimbra-large"})");
  EXPECT_EQ(unbased.envelope["success"], true) << unbased.body;
  // Settings read back as changed.
  const json effective = bridge.data("GET", "/api/ai/settings/effective");
  EXPECT_EQ((*setting(effective, "agent.maxAutonomy"))["value"], "advisory");
  EXPECT_EQ((*setting(effective, "agent.maxAutonomy"))["provenance"]["kind"], "user");
  EXPECT_EQ((*setting(effective, "history.maxThreads"))["value"], 0);
  EXPECT_EQ((*setting(effective, "provider.local.model"))["value"], "nimbra-large");
  EXPECT_EQ((*setting(effective, "provider.openrouter.capability"))["value"], "agent-tools");
}

TEST(StandInBridge, BodiesAClientMustNotSendAreRefused) {
  StandIn bridge;
  const std::string rev = bridge.revision();
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    std::string body;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"not JSON", "PUT", "/api/ai/config", "provider=openai", "VALIDATION_ERROR", "The request body is not JSON."},
      {"not an object", "PUT", "/api/ai/config/autonomy", R"(["advisory"])", "VALIDATION_ERROR",
       "The request body must be a JSON object."},
      {"a field nobody sends", "PUT", "/api/ai/config", R"({"provider":"openai","apiKey":"k","revision":"r1"})",
       "VALIDATION_ERROR", "Unknown field 'revision'."},
      {"no provider", "PUT", "/api/ai/config", R"({"model":"m"})", "VALIDATION_ERROR", "'provider' is required."},
      {"an empty typed key", "PUT", "/api/ai/config", R"({"provider":"openai","apiKey":""})", "VALIDATION_ERROR",
       "'apiKey' must not be empty."},
      {"an untrimmed model", "PUT", "/api/ai/config", R"({"provider":"openai","model":" gpt "})", "VALIDATION_ERROR",
       "'model' must not begin or end with white space."},
      {"a revision that is not text", "PUT", "/api/ai/config", R"({"provider":"local","expectedRevision":1})",
       "VALIDATION_ERROR", "'expectedRevision' must be a text."},
      {"an unknown provider", "PUT", "/api/ai/config", R"({"provider":"ollama"})", "VALIDATION_ERROR",
       "Unknown provider 'ollama'."},
      {"a key for the on-device model", "PUT", "/api/ai/config", R"({"provider":"local","apiKey":"k"})",
       "VALIDATION_ERROR", "The on-device provider takes no credential."},
      {"a model for Azure", "PUT", "/api/ai/config",
       R"({"provider":"azure","apiKey":"k","model":"m","endpoint":"https://a.example","deployment":"d","locus":"cloud"})",
       "VALIDATION_ERROR", "Azure OpenAI takes a deployment, not a model."},
      {"an endpoint without a location", "PUT", "/api/ai/config",
       R"({"provider":"openai-compatible","endpoint":"https://gpu.example/v1"})", "VALIDATION_ERROR",
       "'locus' is required for provider openai-compatible."},
      {"an endpoint for a key provider", "PUT", "/api/ai/config",
       R"({"provider":"openai","endpoint":"https://x.example"})", "VALIDATION_ERROR",
       "'endpoint' does not apply to provider openai."},
      {"no key for a new key provider", "PUT", "/api/ai/config", R"({"provider":"gemini","model":"g"})",
       "CREDENTIAL_REQUIRED", "An API key is required for provider gemini."},
      {"no endpoint for Azure", "PUT", "/api/ai/config",
       R"({"provider":"azure","apiKey":"k","deployment":"d","locus":"cloud"})", "VALIDATION_ERROR",
       "An endpoint is required for provider azure."},
      {"an unknown autonomy level", "PUT", "/api/ai/config/autonomy",
       R"({"maxAutonomy":"full","expectedRevision":")" + rev + R"("})", "VALIDATION_ERROR",
       "'maxAutonomy' must be advisory, read-only or approved-writes."},
      {"autonomy without a revision", "PUT", "/api/ai/config/autonomy", R"({"maxAutonomy":"advisory"})",
       "VALIDATION_ERROR", "'expectedRevision' is required."},
      {"an override that is not a boolean", "PUT", "/api/ai/config/agent-override",
       R"({"enabled":"true","expectedRevision":")" + rev + R"("})", "VALIDATION_ERROR",
       "'enabled' must be true or false."},
      {"a fractional step count", "PUT", "/api/ai/config/operations",
       R"({"maxSteps":2.5,"maxWallClockSeconds":600,"maxConcurrentBackground":1,"retentionDays":30,"maxThreads":50,"expectedRevision":")" +
           rev + R"("})",
       "VALIDATION_ERROR", "'maxSteps' must be a whole number."},
      {"a step count out of range", "PUT", "/api/ai/config/operations",
       R"({"maxSteps":500,"maxWallClockSeconds":600,"maxConcurrentBackground":1,"retentionDays":30,"maxThreads":50,"expectedRevision":")" +
           rev + R"("})",
       "VALUE_OUT_OF_RANGE", "agent.run.maxSteps must be from 1 to 50."},
      {"a reveal without the acknowledgement", "POST", "/api/ai/config/providers/openai-compatible/target/reveal",
       R"({"acknowledgePrivateTarget":false})", "VALIDATION_ERROR",
       "'acknowledgePrivateTarget' must be true to reveal a private target."},
      {"a removal without its revision", "DELETE", "/api/ai/config/providers/openai/credential", "", "VALIDATION_ERROR",
       "The expectedRevision query parameter is required."},
      {"a body on a stop", "POST", "/api/ai/agent-runs/stop-all", "{}", "VALIDATION_ERROR",
       "This request takes no body."},
      {"a probe of a provider without probes", "POST", "/api/ai/config/probe",
       R"({"provider":"openai","expectedRevision":")" + rev + R"("})", "CAPABILITY_PROBE_UNSUPPORTED",
       "Capability probes are offered for openai-compatible and openrouter only."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = bridge.call(c.method, c.path, c.body);
    EXPECT_EQ(r.envelope["success"], false) << r.body;
    EXPECT_EQ(r.envelope["error"]["code"], c.code) << r.body;
    EXPECT_EQ(r.envelope["error"]["message"], c.message) << r.body;
  }
  // A body sent as another media type is refused before it is read.
  const Reply plain = parse_reply(round_trip(
      bridge.port(),
      "PUT /api/ai/config HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.envelope["error"]["code"], "UNSUPPORTED_MEDIA_TYPE");
  EXPECT_EQ(bridge.revision(), rev);
}

TEST(StandInBridge, CredentialsAreRecordedAsPresentAndNeverEchoed) {
  StandIn bridge;
  const std::string key = "sk-ant-api03-Zq8VYH2wTnzx9";
  const Reply saved = bridge.call("PUT", "/api/ai/config",
                                  R"({"provider":"anthropic","model":"claude-sonnet","apiKey":")" + key +
                                      R"(","expectedRevision":")" + bridge.revision() + R"("})");
  ASSERT_EQ(saved.envelope["success"], true) << saved.body;

  const json effective = bridge.data("GET", "/api/ai/settings/effective");
  EXPECT_EQ((*setting(effective, "provider.anthropic.credential"))["value"], "present");
  EXPECT_EQ((*setting(effective, "provider.active"))["value"], "anthropic");
  std::string answers = saved.body + effective.dump();
  for (const char* path : {"/api/ai/admin/status", "/api/ai/agent-runs", "/api/ai/journeys"})
    answers += bridge.call("GET", path).body;
  answers += bridge.call("POST", "/api/ai/settings/support-bundle").body;
  answers += bridge.call("POST", "/api/ai/config/providers/anthropic/test-connection").body;
  EXPECT_EQ(answers.find(key), std::string::npos);
  EXPECT_EQ(bridge.output().find(key), std::string::npos);

  const Reply removed =
      bridge.call("DELETE", "/api/ai/config/providers/anthropic/credential?expectedRevision=" + bridge.revision());
  EXPECT_EQ(removed.envelope["success"], true) << removed.body;
  EXPECT_TRUE(
      (*setting(bridge.data("GET", "/api/ai/settings/effective"), "provider.anthropic.credential"))["value"].is_null());
  const Reply again =
      bridge.call("DELETE", "/api/ai/config/providers/anthropic/credential?expectedRevision=" + bridge.revision());
  EXPECT_EQ(again.envelope["error"]["code"], "CREDENTIAL_NOT_FOUND");
}

TEST(StandInBridge, AdminCallsNeedTheSessionsBearerToken) {
  StandIn bridge("0", {{"STANDIN_BRIDGE_ACCESS_TOKEN", "the-session-token"}});
  const std::string enroll = R"({"tenantId":"org-northwind","displayName":"Tessary on this device"})";
  struct Case {
    const char* what;
    Headers headers;
    bool accepted;
  };
  const Case cases[] = {
      {"no token", {}, false},
      {"another token", {{"Authorization", "Bearer someone-elses"}}, false},
      {"not a bearer token", {{"Authorization", "Basic dGhlLXNlc3Npb24tdG9rZW4="}}, false},
      {"the session's token", {{"Authorization", "Bearer the-session-token"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply list = bridge.call("GET", "/api/ai/admin/organizations", "", c.headers);
    EXPECT_EQ(list.envelope["success"], c.accepted) << list.body;
    if (!c.accepted) {
      EXPECT_EQ(list.status, 401);
      EXPECT_EQ(list.envelope["error"]["code"], "UNAUTHORIZED");
      const Reply start = bridge.call("POST", "/api/ai/admin/enrollment/start", enroll, c.headers);
      EXPECT_EQ(start.envelope["error"]["code"], "UNAUTHORIZED");
      EXPECT_FALSE(bridge.data("GET", "/api/ai/admin/status")["enrolled"]);
    }
  }

  // An organization that approves its devices: enrolled at once, and its policy takes effect.
  const Headers bearer = {{"Authorization", "Bearer the-session-token"}};
  const std::string before = bridge.revision();
  const json status = bridge.data("POST", "/api/ai/admin/enrollment/start", enroll, bearer);
  EXPECT_EQ(status["enrolled"], true);
  EXPECT_EQ(status["deviceStatus"], "active");
  EXPECT_EQ(status["deviceName"], "Tessary on this device");
  EXPECT_NE(bridge.revision(), before);
  const json effective = bridge.data("GET", "/api/ai/settings/effective");
  EXPECT_EQ(effective["policy"]["present"], true);
  EXPECT_EQ(effective["policy"]["issuer"], "account.tessary.app");
  const json& retention = *setting(effective, "history.retentionDays");
  EXPECT_EQ(retention["effectiveScope"], "organization");
  EXPECT_EQ(retention["authority"]["writable"], false);
  EXPECT_EQ(bridge.call("POST", "/api/ai/admin/enrollment/start", enroll, bearer).envelope["error"]["code"],
            "ALREADY_ENROLLED");
  EXPECT_EQ(bridge.data("POST", "/api/ai/admin/sync")["policyFreshness"], "fresh");

  EXPECT_EQ(bridge.call("DELETE", "/api/ai/admin/enrollment").envelope["success"], true);
  EXPECT_EQ(bridge.data("GET", "/api/ai/admin/status")["enrolled"], false);
  EXPECT_EQ(bridge.data("GET", "/api/ai/settings/effective")["policy"]["present"], false);
  EXPECT_EQ(bridge.call("DELETE", "/api/ai/admin/enrollment").envelope["error"]["code"], "NOT_ENROLLED");
  EXPECT_EQ(
      bridge.call("POST", "/api/ai/admin/enrollment/start", R"({"tenantId":"org-nowhere","displayName":"x"})", bearer)
          .envelope["error"]["code"],
      "ORGANIZATION_NOT_FOUND");
}

TEST(StandInBridge, StopAndStopAllCancelRunsPerPort) {
  StandIn bridge("0:kesta,0:ardel,0:sibbe,0");
  auto states = [&](size_t port) {
    std::map<std::string, std::string> out;
    const json runs = bridge.data("GET", "/api/ai/agent-runs", "", {}, port);
    for (const auto& r : runs["runs"]) out[r["runId"].get<std::string>()] = r["state"].get<std::string>();
    return out;
  };
  // A run is stopped on its own product's port only.
  const Reply elsewhere = bridge.call("POST", "/api/ai/agent-runs/kst-run-0142/stop", "", {}, 1);
  EXPECT_EQ(elsewhere.envelope["error"]["code"], "RUN_NOT_FOUND");
  const json stopped = bridge.data("POST", "/api/ai/agent-runs/kst-run-0142/stop");
  EXPECT_EQ(stopped["state"], "cancelled");
  EXPECT_TRUE(stopped["completedAt"].is_string());
  EXPECT_EQ(states(0)["kst-run-0142"], "cancelled");
  EXPECT_EQ(bridge.call("POST", "/api/ai/agent-runs/kst-run-0142/stop").envelope["error"]["code"], "RUN_NOT_ACTIVE");
  EXPECT_EQ(bridge.call("POST", "/api/ai/agent-runs/kst-run-0141/stop").envelope["error"]["code"], "RUN_NOT_ACTIVE");
  // An id is one path segment, decoded.
  EXPECT_EQ(bridge.call("POST", "/api/ai/agent-runs/kst%2Drun%2D0142/stop").envelope["error"]["code"],
            "RUN_NOT_ACTIVE");

  // Stop-all on the shared port ends what still runs on every port: the paused Ardel run and the
  // queued Sibbe one.
  EXPECT_EQ(bridge.data("POST", "/api/ai/agent-runs/stop-all", "", {}, 3)["stoppedRuns"], 2);
  EXPECT_EQ(states(1)["ard-run-0057"], "cancelled");
  EXPECT_EQ(states(1)["ard-run-0056"], "failed");
  EXPECT_EQ(states(2)["sib-run-0023"], "cancelled");
  EXPECT_EQ(states(2)["sib-run-0022"], "success");
  EXPECT_EQ(bridge.data("POST", "/api/ai/agent-runs/stop-all")["stoppedRuns"], 0);
}

// ---- faults ----

// One test per fault, so that they run side by side: each starts the stand-in twice, and the
// endless body alone is slow under the sanitizers.
struct FaultCase {
  const char* fault;  // as the command line and the control path name it
  std::function<void(const std::string& answer)> check;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class StandInBridgeFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StandInBridgeFault, ChosenAtStartOrSwitchedAtRunTime) {
  const FaultCase& c = GetParam();
  auto runs_request = request("GET", "/api/ai/agent-runs", kAppOrigin);
  const std::string name = std::string(c.fault).substr(0, std::string(c.fault).find('='));
  const auto wait = name == "hang" ? std::optional(500ms) : std::nullopt;
  const auto limit = name == "endless" ? std::optional<size_t>(16 * 1024 * 1024) : std::nullopt;
  {
    SCOPED_TRACE("chosen at start");
    StandIn bridge("0:ardel", {}, {"--fault", c.fault});
    const auto before = std::chrono::steady_clock::now();
    c.check(round_trip(bridge.port(), runs_request, wait, limit));
    if (name == "delay") {
      EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    }
    // Health still answers, so the product reads as running.
    EXPECT_EQ(bridge.call("GET", "/api/health").status, 200);
  }
  {
    SCOPED_TRACE("switched at run time");
    StandIn bridge("0:ardel,0");
    json body{{"fault", name}, {"port", bridge.port()}};
    if (name == "delay") body["delayMs"] = 300;
    EXPECT_EQ(bridge.control(body).status, 200);
    c.check(round_trip(bridge.port(), runs_request, wait, limit));
    // The other port is untouched; clearing the fault brings the real answer back.
    EXPECT_TRUE(run_list_shape(bridge.data("GET", "/api/ai/agent-runs", "", {}, 1)));
    EXPECT_EQ(bridge.control({{"fault", "none"}}).status, 200);
    EXPECT_TRUE(run_list_shape(bridge.data("GET", "/api/ai/agent-runs")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    StandInBridge, StandInBridgeFault,
    ::testing::Values(FaultCase{"html",
                                [](const std::string& a) {
                                  const Reply r = parse_reply(a);
                                  EXPECT_EQ(r.status, 502);
                                  EXPECT_NE(r.head.find("Content-Type: text/html"), std::string::npos);
                                  EXPECT_TRUE(r.envelope.is_null());
                                }},
                      FaultCase{"non-envelope",
                                [](const std::string& a) {
                                  const Reply r = parse_reply(a);
                                  EXPECT_EQ(r.status, 200);
                                  EXPECT_TRUE(r.envelope.is_object());
                                  EXPECT_FALSE(r.envelope.contains("success"));
                                }},
                      FaultCase{"wrong-shape",
                                [](const std::string& a) {
                                  const Reply r = parse_reply(a);
                                  EXPECT_EQ(r.envelope["success"], true);
                                  EXPECT_TRUE(r.envelope["data"].is_object());
                                  EXPECT_FALSE(run_list_shape(r.envelope["data"])) << r.body;
                                }},
                      FaultCase{"data-null",
                                [](const std::string& a) {
                                  EXPECT_EQ(parse_reply(a).body, R"({"success":true,"data":null,"error":null})");
                                }},
                      FaultCase{"reset", [](const std::string& a) { EXPECT_EQ(a, "connection reset"); }},
                      FaultCase{"hang", [](const std::string& a) { EXPECT_EQ(a, "no answer yet"); }},
                      FaultCase{"endless",
                                [](const std::string& a) {
                                  const Reply r = parse_reply(a, false);
                                  EXPECT_EQ(r.status, 200);
                                  EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos);
                                  EXPECT_EQ(r.head.find("Content-Length"), std::string::npos);
                                  EXPECT_TRUE(r.body.starts_with(R"({"success":true,"data":{"padding":"xxxx)"))
                                      << r.body.substr(0, 80);
                                  EXPECT_TRUE(r.body.ends_with("xxxxstill sending"));
                                }},
                      FaultCase{"delay=300",
                                [](const std::string& a) {
                                  EXPECT_TRUE(run_list_shape(parse_reply(a).envelope["data"])) << a;
                                }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      std::string name;
      for (const char ch : std::string(info.param.fault))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(StandInBridge, WrongShapeMissesEachRoutesShape) {
  StandIn bridge("0:kesta", {}, {"--fault", "wrong-shape"});
  const Headers bearer = {{"Authorization", "Bearer t"}};
  struct Case {
    const char* method;
    const char* path;
    bool (*shape)(const json&);
  };
  const Case cases[] = {
      {"GET", "/api/ai/settings/effective", effective_settings_shape},
      {"GET", "/api/ai/admin/status", admin_status_shape},
      {"GET", "/api/ai/admin/organizations", organizations_shape},
      {"GET", "/api/ai/agent-runs", run_list_shape},
      {"POST", "/api/ai/agent-runs/kst-run-0142/stop", run_shape},
      {"GET", "/api/ai/journeys", journey_list_shape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply r = bridge.call(c.method, c.path, "", bearer);
    EXPECT_EQ(r.envelope["success"], true) << r.body;
    EXPECT_FALSE(c.shape(r.envelope["data"])) << r.body;
  }
  // The bridge did handle the stop.
  EXPECT_NE(bridge.output().find("run kst-run-0142 cancelled"), std::string::npos);
}

TEST(StandInBridge, FaultsCanBeNarrowedToAPath) {
  StandIn bridge("0:kesta", {}, {"--fault", "data-null/api/ai/journeys"});
  EXPECT_TRUE(bridge.call("GET", "/api/ai/journeys").envelope["data"].is_null());
  EXPECT_TRUE(run_list_shape(bridge.data("GET", "/api/ai/agent-runs")));
}

TEST(StandInBridge, ClosedPortsAndCorsOff) {
  StandIn bridge("0:kesta,0");
  const std::uint16_t product = bridge.port(0);
  ASSERT_EQ(bridge.control({{"fault", "closed"}, {"port", product}}).status, 200);
  EXPECT_FALSE(testing::loopback_port_accepts(product));
  EXPECT_EQ(bridge.call("GET", "/api/health", "", {}, 1).status, 200);
  ASSERT_EQ(bridge.control({{"fault", "none"}, {"port", product}}, {}, 1).status, 200);
  EXPECT_TRUE(testing::loopback_port_accepts(product));
  EXPECT_TRUE(run_list_shape(bridge.data("GET", "/api/ai/agent-runs")));

  ASSERT_EQ(bridge.control({{"fault", "cors-off"}}).status, 200);
  for (const char* method : {"OPTIONS", "GET"}) {
    const Reply r = parse_reply(round_trip(product, request(method, "/api/ai/agent-runs", kAppOrigin)));
    EXPECT_EQ(r.head.find("Access-Control-"), std::string::npos) << r.head;
  }
}

TEST(StandInBridge, StartUpFaultsAndPortsThatDoNotRead) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--fault", "flaky"}, "ERROR faults: unknown fault 'flaky'"},
      {{"--fault", "closed"}, "ERROR faults: the closed fault needs a port: closed@PORT"},
      {{"--fault", "delay=soon"}, "ERROR faults: fault 'delay=soon' does not read as KIND[=MS][@PORT][/PATH]"},
      {{"--fault", "html@1"}, "ERROR faults: port 1 is not served here"},
      {{"--fault", "delay"}, "ERROR faults: delay, and only delay, takes =MS: delay=1500"},
      {{"--fault", "hang=100"}, "ERROR faults: delay, and only delay, takes =MS: delay=1500"},
      {{"--ports", "5100:verent"}, "ERROR ports: unknown product 'verent' (velmo, kesta, ardel or sibbe)"},
      {{"--ports", "70000"}, "ERROR ports: '70000' is not PORT or PORT:PRODUCT"},
      {{"--colour", "blue"}, "ERROR unknown option --colour (--ports, --fault, --request-log)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = c.args;
    if (c.args[0] != "--ports") args.insert(args.end(), {"--ports", "0"});
    StandIn bridge(std::nullopt, {{"TESSARY_BRIDGE_PORT", "1"}}, args);
    EXPECT_TRUE(bridge.ended(20s));
    EXPECT_NE(bridge.output().find(c.error), std::string::npos) << bridge.output();
  }
}

// The control paths answer programs on this machine only, and never show up in the request log.
TEST(StandInBridge, ControlPathsRefuseWebPages) {
  StandIn bridge;
  struct Case {
    const char* what;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"a page of the launcher", {{"Origin", kAppOrigin}}, 403},
      {"a page that names no origin", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a test program", {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = bridge.control({{"fault", "none"}}, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.head.find("Access-Control-"), std::string::npos);
  }
  EXPECT_EQ(parse_reply(round_trip(bridge.port(), request("GET", "/__standin/fault", ""))).status, 405);
  EXPECT_EQ(bridge.control({{"fault", "closed"}}).body, R"({"error":"the closed fault needs a \"port\""})");
  EXPECT_EQ(bridge.control({{"fault", "delay"}}).status, 400);
  EXPECT_TRUE(bridge.request_log().empty());
}

// ---- the request log ----

TEST(StandInBridge, RequestLogHoldsWhatWasSentWithSecretsRedacted) {
  StandIn bridge("0:kesta,0");
  const std::string key = "sk-proj-QmV5LTEyMzQ1Njc4";
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2ln";
  const std::string body =
      R"({"provider":"openai","model":"gpt-4.1","apiKey":")" + key + R"(","expectedRevision":"r1"})";
  bridge.call("PUT", "/api/ai/config", body);
  bridge.call("GET", "/api/ai/admin/organizations", "", {{"Authorization", "Bearer " + token}}, 1);
  bridge.call("DELETE", "/api/ai/config/providers/openai/credential?expectedRevision=r%202&x=%F0%9F%94%91");
  parse_reply(round_trip(bridge.port(), "GET /api/ai/caf\xc3\xa9 HTTP/1.1\r\nHost: localhost\r\n\r\n"));

  const auto log = bridge.request_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["port"], bridge.port(0));
  EXPECT_EQ(log[0]["method"], "PUT");
  EXPECT_EQ(log[0]["path"], "/api/ai/config");
  EXPECT_EQ(log[0]["query"], "");
  // Headers in the order sent, names as sent.
  EXPECT_EQ(log[0]["headers"][0], json::array({"Host", "localhost"}));
  EXPECT_EQ(log[0]["headers"][1], json::array({"Origin", kAppOrigin}));
  EXPECT_EQ(log[0]["headers"][2], json::array({"Content-Type", "application/json"}));
  // The body byte for byte, but for the key.
  EXPECT_EQ(log[0]["body"], R"({"provider":"openai","model":"gpt-4.1","apiKey":"[redacted]","expectedRevision":"r1"})");
  EXPECT_EQ(log[0]["redactions"],
            json::parse(R"([{"in":"body","name":"apiKey","sha256":")" + sha256_hex(key) + R"("}])"));

  EXPECT_EQ(log[1]["port"], bridge.port(1));
  const json authorization = json::array({"Authorization", "Bearer [redacted]"});
  EXPECT_NE(std::find(log[1]["headers"].begin(), log[1]["headers"].end(), authorization), log[1]["headers"].end());
  EXPECT_EQ(log[1]["redactions"],
            json::parse(R"([{"in":"header","name":"Authorization","sha256":")" + sha256_hex(token) + R"("}])"));

  EXPECT_EQ(log[2]["query"], "expectedRevision=r%202&x=%F0%9F%94%91");
  EXPECT_TRUE(log[2]["redactions"].empty());
  EXPECT_EQ(log[3]["path"], "/api/ai/caf%C3%A9");

  for (const std::string& secret : {key, token}) {
    EXPECT_EQ(bridge.output().find(secret), std::string::npos);
    for (const auto& line : log) EXPECT_EQ(line.dump().find(secret), std::string::npos);
  }
  EXPECT_NE(bridge.output().find("GET /api/ai/caf%C3%A9 404"), std::string::npos) << bridge.output();
}

// ---- the two ways to start ----

TEST(StandInBridge, BridgeProgramFormServesItsOnePort) {
  const std::uint16_t port = testing::unused_loopback_port();
  StandIn bridge(std::nullopt,
                 {{"TESSARY_BRIDGE_PORT", std::to_string(port)}, {"STANDIN_BRIDGE_PORTS", "0:kesta,0:ardel"}});
  EXPECT_EQ(bridge.ports(), std::vector<std::uint16_t>{port});
  EXPECT_EQ(bridge.call("GET", "/api/health").status, 200);
  EXPECT_TRUE(run_list_shape(bridge.data("GET", "/api/ai/agent-runs")));
  EXPECT_TRUE(effective_settings_shape(bridge.data("GET", "/api/ai/settings/effective")));
}

TEST(StandInBridge, SeveralPortsFromTheEnvironment) {
  StandIn bridge(std::nullopt, {{"STANDIN_BRIDGE_PORTS", "0:velmo,0:sibbe,0"}});
  ASSERT_EQ(bridge.ports().size(), 3u);
  EXPECT_EQ(bridge.data("GET", "/api/ai/agent-runs", "", {}, 0)["runs"][0]["product"], "velmo");
  EXPECT_EQ(bridge.data("GET", "/api/ai/agent-runs", "", {}, 1)["runs"][0]["product"], "sibbe");
  EXPECT_TRUE(bridge.data("GET", "/api/ai/agent-runs", "", {}, 2)["runs"].empty());
  // One settings store behind every port.
  const std::string rev = bridge.revision();
  bridge.data("PUT", "/api/ai/config/agent-override", R"({"enabled":true,"expectedRevision":")" + rev + R"("})", {}, 1);
  EXPECT_NE(bridge.data("GET", "/api/ai/settings/effective", "", {}, 2)["revision"], rev);
  for (const auto port : bridge.ports())
    EXPECT_NE(bridge.output().find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

}  // namespace
}  // namespace tessary
